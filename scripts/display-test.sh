#!/usr/bin/env bash
# Runs a test program's display tests the way CTest registers them: on the
# software Vulkan driver (lavapipe) with the validation layers, under the
# display in DISPLAY, else a virtual one (Xvfb) of their own. Listing the tests
# needs no display. Usage: scripts/display-test.sh PROGRAM [ARGS...]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
for arg in "$@"; do
  [[ "$arg" == --gtest_list_tests ]] && exec "$@"
done
export VK_ICD_FILENAMES=/usr/share/vulkan/icd.d/lvp_icd.x86_64.json
export QUARN_VK_VALIDATION=1
exec "$root/scripts/with-display.sh" "$@"
