#!/usr/bin/env bash
# Runs a command with an X display: the one set in DISPLAY, else a virtual one
# (Xvfb), so that the window tests run instead of skipping.
set -euo pipefail
if [[ -n "${DISPLAY:-}" ]]; then
  exec "$@"
fi
exec xvfb-run -a -s "-screen 0 1280x720x24" "$@"
