#!/usr/bin/env bash
# Configures and builds one build folder. Usage: scripts/build.sh [preset]
#   release   (default) RelWithDebInfo in build/
#   debug     Debug in build-debug/
#   optimised Release (-O3, with debug information) in build-o3/: what a
#             packager's Release build compiles (CI compiles it to check its warnings)
#   sanitize  ASan+UBSan in build-asan/
#   tsan      ThreadSanitizer in build-tsan/
#   fuzz      clang with libFuzzer targets in build-fuzz/
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
preset="${1:-release}"
shift || true   # further arguments go to the build, e.g. --target lib_tests
# Parallel jobs: QUARN_JOBS, else one per core but no more than the memory allows
# (the heaviest sources need about 1 GiB per compiler).
if [[ -n "${QUARN_JOBS:-}" ]]; then
  jobs="$QUARN_JOBS"
else
  avail_kib=$(awk '/^MemAvailable:/ {print $2}' /proc/meminfo 2>/dev/null || echo 0)
  jobs=$(nproc)
  by_memory=$(( avail_kib / (1024 * 1024) ))
  (( by_memory < 1 )) && by_memory=1
  (( by_memory < jobs )) && jobs=$by_memory
fi
if ! [[ "$jobs" =~ ^[1-9][0-9]*$ ]]; then
  echo "QUARN_JOBS: '$jobs' is not a number of jobs (1 or more)" >&2
  exit 2
fi
# Warnings are errors in the GCC builds made here (the sanitizer builds excepted:
# their instrumentation makes GCC's flow analysis misfire); plain CMake builds
# only warn.
case "$preset" in
  release)  dir=build;       args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUARN_WERROR=ON) ;;
  debug)    dir=build-debug; args=(-DCMAKE_BUILD_TYPE=Debug -DQUARN_WERROR=ON) ;;
  optimised) dir=build-o3;   args=(-DCMAKE_BUILD_TYPE=Release -DCMAKE_C_FLAGS=-g -DCMAKE_CXX_FLAGS=-g -DQUARN_WERROR=ON) ;;
  sanitize) dir=build-asan;  args=(-DCMAKE_BUILD_TYPE=Debug -DQUARN_SANITIZE=ON -DQUARN_BENCH=OFF) ;;
  tsan)     dir=build-tsan;  args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUARN_TSAN=ON -DQUARN_BENCH=OFF) ;;
  fuzz)     dir=build-fuzz;  args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUARN_FUZZ=ON -DQUARN_BENCH=OFF
                                   -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++) ;;
  *) echo "unknown preset: $preset" >&2; exit 2 ;;
esac
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
# Paths relative to the checkout, so clones and worktrees share cache hits.
export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=1   # debug info may name another checkout's folder; harmless
cmake -S "$root" -B "$root/$dir" -G Ninja "${args[@]}" >/dev/null
cmake --build "$root/$dir" -j "$jobs" "$@"
