#!/usr/bin/env bash
# Installs the dependencies, builds and runs every test. Exits non-zero on any failure.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" release
cd "$root/build"
ctest --output-on-failure -j "$(nproc)" --timeout 300
