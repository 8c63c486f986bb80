#!/usr/bin/env bash
# Sanitizer build of the library tests, the jobs step's tests under
# ThreadSanitizer, then each fuzz target for a few seconds.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/build.sh" sanitize --target lib_tests
export LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp:print_suppressions=0"
(cd "$root/build-asan" && "$root/scripts/with-display.sh" ctest --output-on-failure -j "$(nproc)" --timeout 600 \
   -L 'quarn_(core|quic|protocol|server|update|vfs|engine|ui|audio|tools|scene|game)$')
# Each sanitizer folder goes once its tests ran: the run keeps no more than two
# build folders on disk at a time.
rm -rf "$root/build-asan"
# The jobs step runs its planners on several threads, the world step its clients'
# view sweep, the world lock lets a tick's step go first: their tests once more
# under ThreadSanitizer.
"$root/scripts/build.sh" tsan --target quarn_server_tests
(cd "$root/build-tsan" && TSAN_OPTIONS="halt_on_error=1" ctest --output-on-failure -j "$(nproc)" --timeout 300 \
   -L 'quarn_server$' -R '^(JobsStep|WorkPlanning|UnloadPlanning|SupplyPlanning|SiteTrips|SimulationScenario|ViewUpdates|WorldLock)[./]')
rm -rf "$root/build-tsan"
"$root/scripts/build.sh" fuzz --target fuzzers
shopt -s nullglob
# The targets run side by side (each is single-threaded); any crash fails the run.
# Crashing, leaking or slow inputs are written into the build folder, never into the checkout.
artifacts="$root/build-fuzz/artifacts"
mkdir -p "$artifacts"
pids=()
for f in "$root"/build-fuzz/libs/*/fuzz_* "$root"/build-fuzz/engine/fuzz_* "$root"/build-fuzz/engine/*/fuzz_*; do
  [[ -f "$f" && -x "$f" ]] || continue
  name=$(basename "$f")
  corpus="$root/build-fuzz/corpus/$name"
  mkdir -p "$corpus"
  ( "$f" "$corpus" -max_total_time="${QUARN_FUZZ_SECONDS:-20}" -rss_limit_mb=2048 -print_final_stats=0 \
      -artifact_prefix="$artifacts/$name-" >"$root/build-fuzz/$name.log" 2>&1 ||
      { echo "[fuzz] $name FAILED (input in $artifacts)"; tail -50 "$root/build-fuzz/$name.log"; exit 1; } ) &
  pids+=($!)
done
status=0
for p in "${pids[@]}"; do wait "$p" || status=1; done
echo "[fuzz] ${#pids[@]} targets ran for ${QUARN_FUZZ_SECONDS:-20} s each"
exit $status
