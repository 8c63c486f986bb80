#!/usr/bin/env bash
# Sanitizer build of the library tests, then each fuzz target for a few seconds.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/build.sh" sanitize --target lib_tests
export LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp:print_suppressions=0"
(cd "$root/build-asan" && ctest --output-on-failure -j "$(nproc)" --timeout 600 -L 'quarn_(core|quic|protocol|server|update|vfs|engine)$')
"$root/scripts/build.sh" fuzz --target fuzzers
shopt -s nullglob
for f in "$root"/build-fuzz/libs/*/fuzz_* ; do
  [[ -x "$f" ]] || continue
  echo "[fuzz] $(basename "$f")"
  "$f" -max_total_time="${QUARN_FUZZ_SECONDS:-20}" -rss_limit_mb=2048 -print_final_stats=0 >/dev/null 2>"$root/build-fuzz/$(basename "$f").log" \
    || { tail -50 "$root/build-fuzz/$(basename "$f").log"; exit 1; }
done
