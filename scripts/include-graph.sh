#!/usr/bin/env bash
# Prints the include graph between the client's layers (src/<layer>/, the
# targets of src/CMakeLists.txt) and between the features inside a layer, and
# fails on an include that runs up a layer or on a cycle between layers.
#   scripts/include-graph.sh [--list] [--strict]
# --list names every include of another feature's header that is not its
# *_types.hpp; --strict also fails on a cycle between the features of a layer.
set -euo pipefail
exec python3 "$(dirname "$0")/include-graph.py" "$@"
