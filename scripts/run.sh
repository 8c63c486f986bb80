#!/usr/bin/env bash
# Installs the dependencies, builds and starts the game. With no display it runs
# under a virtual X server with Mesa's software Vulkan driver.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" release >/dev/null
bin="$root/build/src/quarn"
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  export VK_ICD_FILENAMES=/usr/share/vulkan/icd.d/lvp_icd.x86_64.json
  exec xvfb-run -a -s "-screen 0 1280x720x24" "$bin" "$@"
fi
exec "$bin" "$@"
