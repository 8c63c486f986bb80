#!/usr/bin/env bash
# Runs a test program's display tests the way CTest registers them: on the
# software Vulkan driver (lavapipe) with the validation layers, each under a
# virtual display (Xvfb) of its own, so that tests run side by side never see
# each other's windows (focus, typed keys, screenshots). The server picks a free
# display number itself (-displayfd), so parallel starts cannot collide.
# Listing the tests needs no display. The pictures the tests keep land in
# QUARN_TEST_SCREENSHOT_DIR, by default test-screenshots/ beside PROGRAM.
# Usage: scripts/display-test.sh PROGRAM [ARGS...]
set -euo pipefail
for arg in "$@"; do
  [[ "$arg" == --gtest_list_tests ]] && exec "$@"
done
export VK_ICD_FILENAMES=/usr/share/vulkan/icd.d/lvp_icd.x86_64.json
export QUARN_VK_VALIDATION=1
# The tests keep their pictures beside the program (in the build folder)
# unless told where.
if [[ -z "${QUARN_TEST_SCREENSHOT_DIR:-}" ]]; then
  QUARN_TEST_SCREENSHOT_DIR="$(cd "$(dirname "$1")" && pwd)/test-screenshots"
  export QUARN_TEST_SCREENSHOT_DIR
fi
mkdir -p "$QUARN_TEST_SCREENSHOT_DIR"
tmp=$(mktemp -d)
xvfb=""
cleanup() {
  [[ -n "$xvfb" ]] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
Xvfb -displayfd 3 -screen 0 1280x720x24 -nolisten tcp 3>"$tmp/display" 2>"$tmp/xvfb.log" &
xvfb=$!
for _ in $(seq 1 300); do
  [[ -s "$tmp/display" ]] && break  # written once, when the server is ready
  kill -0 "$xvfb" 2>/dev/null || break
  sleep 0.1
done
number=$(tr -d '\n' <"$tmp/display")
if [[ -z "$number" ]]; then
  echo "display-test: Xvfb did not start within 30 s:" >&2
  cat "$tmp/xvfb.log" >&2
  exit 1
fi
export DISPLAY=":$number"
status=0
"$@" || status=$?
exit "$status"
