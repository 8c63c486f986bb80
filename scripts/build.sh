#!/usr/bin/env bash
# Configures and builds one build folder. Usage: scripts/build.sh [preset]
#   release   (default) RelWithDebInfo in build/
#   debug     Debug in build-debug/
#   sanitize  ASan+UBSan in build-asan/
#   fuzz      clang with libFuzzer targets in build-fuzz/
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
preset="${1:-release}"
shift || true   # further arguments go to the build, e.g. --target lib_tests
jobs="${QUARN_JOBS:-$(nproc)}"
case "$preset" in
  release)  dir=build;       args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo) ;;
  debug)    dir=build-debug; args=(-DCMAKE_BUILD_TYPE=Debug) ;;
  sanitize) dir=build-asan;  args=(-DCMAKE_BUILD_TYPE=Debug -DQUARN_SANITIZE=ON -DQUARN_BENCH=OFF) ;;
  fuzz)     dir=build-fuzz;  args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUARN_FUZZ=ON -DQUARN_BENCH=OFF
                                   -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++) ;;
  *) echo "unknown preset: $preset" >&2; exit 2 ;;
esac
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
cmake -S "$root" -B "$root/$dir" -G Ninja "${args[@]}" >/dev/null
cmake --build "$root/$dir" -j "$jobs" "$@"
