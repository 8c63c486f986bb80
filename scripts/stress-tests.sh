#!/usr/bin/env bash
# Runs the tests most exposed to timing once more on a machine made busy on
# purpose: the display tests and the network, session and handshake tests,
# each once, with busy loops beside them (one per core of a 16-core host by
# default), so that a test that only passes on a quiet machine fails here
# before a newcomer meets it. The loops are started here and stopped on every
# way out (success, failure, Ctrl+C, a kill).
# Usage: scripts/stress-tests.sh [BUILD_DIR]   (default: build/)
# QUARN_STRESS_LOOPS sets the number of busy loops (1..256, default 16).
# Exits non-zero when a test failed or none was found.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
loops="${QUARN_STRESS_LOOPS:-16}"
if ! [[ "$loops" =~ ^[0-9]+$ ]] || ((loops < 1 || loops > 256)); then
  echo "stress-tests: QUARN_STRESS_LOOPS=$loops is not a number of busy loops in 1..256" >&2
  exit 2
fi
# The network thread's, the server's session and handshake suites, and the
# server's tests of threads held against each other and of a hostile player.
network='^(NetSession|ServerPings|Session|AfterTheWelcome|BeforeTheWelcome|Join|Handshake|Admission|HostilePlayer|FanOut|JobsStep)\.'

busy=()
stop_loops() {
  ((${#busy[@]} == 0)) && return
  kill "${busy[@]}" 2>/dev/null || true
  wait "${busy[@]}" 2>/dev/null || true
  busy=()
  echo "[stress] busy loops stopped; load: $(uptime | sed 's/.*load average: //')"
}
trap stop_loops EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

echo "[stress] load before: $(uptime | sed 's/.*load average: //')"
for ((i = 0; i < loops; i++)); do
  (while :; do :; done) &
  busy+=("$!")
done
echo "[stress] ${loops} busy loops running beside the tests"

status=0
cd "$build"
run() {
  # A filter that matches nothing would pass without testing anything.
  if ! ctest "$@" --no-tests=error --output-on-failure -j "$(nproc)" --timeout 900; then status=1; fi
}
run -L '^quarn_game_display$'
run -R "$network"
stop_loops
if ((status == 0)); then
  echo "[stress] every test passed beside ${loops} busy loops"
else
  echo "[stress] FAILED: a test failed beside ${loops} busy loops"
fi
exit "$status"
