#!/usr/bin/env bash
# Prints the include graph between the client's layers (src/<layer>/, the
# targets of src/CMakeLists.txt) and between the features inside a layer, and
# fails on an include that runs up a layer, on a cycle between layers, and on
# a cycle between the features of a layer that does not pass through their
# cheap headers (see scripts/include-graph.py).
#   scripts/include-graph.sh [--list] [--left]
# --list names every include of another feature's header that is not cheap;
# --left prints the cycles between features without failing on them.
set -euo pipefail
exec python3 "$(dirname "$0")/include-graph.py" "$@"
