#!/usr/bin/env bash
# Installs the dependencies, builds and runs every test (with no display, under a
# virtual one, so that the window tests run too). Exits non-zero on any failure.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" release
cd "$root/build"
"$root/scripts/with-display.sh" ctest --output-on-failure -j "$(nproc)" --timeout 300
