#!/usr/bin/env bash
# Lists the tests that a ctest run skipped or that are disabled, one a line:
# NAME<TAB>REASON. Usage: scripts/skipped-tests.sh CTEST_OUTPUT BUILD_DIR
# The names come from ctest's summary in its saved output ("The following tests
# did not run"), the reasons from the run's log, BUILD_DIR/Testing/Temporary/
# LastTest.log: the line after GoogleTest's "Skipped", else the test's first
# line of output; a disabled test says so.
set -euo pipefail
out="${1:?usage: scripts/skipped-tests.sh CTEST_OUTPUT BUILD_DIR}"
log="${2:?usage: scripts/skipped-tests.sh CTEST_OUTPUT BUILD_DIR}/Testing/Temporary/LastTest.log"
# The summary lists skipped and disabled tests mixed, by number.
awk '/^The following tests did not run:/ {on = 1; next}
     on && /^[ \t]*[0-9]+ - .* \((Skipped|Disabled)\)$/ {sub(/^[ \t]*[0-9]+ - /, ""); print; next}
     on {on = 0}' "$out" |
while IFS= read -r entry; do
  name="${entry% (*)}"
  if [[ "$entry" == *" (Disabled)" ]]; then
    printf '%s\t%s\n' "$name" "disabled (its source says why)"
    continue
  fi
  reason=""
  if [[ -f "$log" ]]; then
    reason=$(awk -v name="$name" '
      index($0, " Testing: ") && substr($0, index($0, " Testing: ") + 10) == name { on = 1; next }
      !on { next }
      /^<end of output>$/ { exit }
      /^Output:$/ { out = 1; getline; next }
      !out || !NF { next }
      after { reason = $0; exit }
      /: Skipped$/ { after = 1; next }
      first == "" && !/^\[/ { first = $0 }
      END { print (reason != "" ? reason : first) }' "$log")
  fi
  printf '%s\t%s\n' "$name" "${reason:-no reason given}"
done
