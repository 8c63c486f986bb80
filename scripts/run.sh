#!/usr/bin/env bash
# Installs the dependencies, builds, makes the synthetic planet when there is no
# asset tree, and starts Quarn. With no display it runs the headless server on
# loopback (stop it with Ctrl-C); with a display, the game client: a
# single-player game (--sp) when no argument is given, else the arguments go to
# the client as they are (the README lists them).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/install-deps.sh"
# The build's progress goes to standard error (the first build takes minutes);
# standard output stays the program's.
echo "[run] building Quarn in build/" >&2
"$root/scripts/build.sh" release >&2
cd "$root"
if [[ ! -f assets/atlas/rivers.riv ]]; then
  echo "[run] no asset tree: writing the synthetic planet to assets/"
  build/tools/worldgen/quarn-worldgen --out assets --seed 1
fi
if [[ ! -f assets/models/characters/king.glb || ! -f assets/luts/village.cube ]]; then
  echo "[run] no models or grading tables: writing the synthetic models to assets/"
  build/tools/modelgen/quarn-modelgen --out assets
fi
[[ -f assets/sounds/human/select1.ogg ]] || build/tools/soundgen/quarn-soundgen --out assets
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  exec build/tools/server/quarn-server --bind "${QUARN_BIND:-127.0.0.1:4433}" "$@"
fi
# The build bar's icons, rendered from the buildings' composites (the drawn
# warehouse and house stand in for any that could not be made).
build_icons=(warehouse house cereal_field pasture orchard olive_grove vegetable_garden vineyard fishing_pier)
if [[ ! -f assets/ui/icons/cereal_field.png ]]; then
  echo "[run] rendering the build icons to assets/ui/icons/"
  build/src/quarn --icons "${build_icons[@]}" >&2 || echo "[run] build icons not all rendered: see above" >&2
fi
if (( $# == 0 )); then
  exec build/src/quarn --sp
fi
exec build/src/quarn "$@"
