#!/usr/bin/env bash
# Installs Khronos' glTF validator from npm for the quarn_modelgen_gltf_validator
# test (skipped without it): into a cache kept between runs
# (QUARN_CI_CACHE, else ~/.cache/quarn), linked from build/gltf-validator. Node
# and npm come from Debian (nodejs, npm) when they are missing; the first run
# needs the npm registry, later ones nothing.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
version="2.0.0-dev.3.10"
cache="${QUARN_CI_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/quarn}"
dir="$cache/gltf-validator-$version"

if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  echo "[gltf-validator] installing Debian's nodejs and npm"
  sudo=""
  [[ $(id -u) -eq 0 ]] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends nodejs npm >/dev/null
fi

if [[ -f "$dir/node_modules/gltf-validator/package.json" ]]; then
  echo "[gltf-validator] $version from the cache in $dir"
else
  echo "[gltf-validator] installing $version into $dir"
  mkdir -p "$cache"
  tmp=$(mktemp -d "$cache/.gltf-validator.XXXXXX")
  trap 'rm -rf "$tmp"' EXIT
  chmod 755 "$tmp"
  npm install --silent --no-audit --no-fund --prefix "$tmp" "gltf-validator@$version"
  rm -rf "$dir"
  mv "$tmp" "$dir"
fi
mkdir -p "$root/build"
rm -rf "$root/build/gltf-validator"
ln -s "$dir" "$root/build/gltf-validator"
