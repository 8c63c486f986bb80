#!/usr/bin/env bash
# Installs Khronos' glTF validator from npm into build/gltf-validator, for the
# quarn_modelgen_gltf_validator test (which is skipped without it). Needs node
# and npm (Debian's nodejs and npm packages) and the npm registry.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
mkdir -p "$root/build/gltf-validator"
npm install --silent --no-audit --no-fund --prefix "$root/build/gltf-validator" gltf-validator@2.0.0-dev.3.10
