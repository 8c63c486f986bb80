#!/bin/sh
# Writes the synthetic models and runs every GLB through Khronos' glTF
# validator. Usage: validate.sh QUARN_MODELGEN SOURCE_DIR. Exits 77 (skipped)
# when the validator is not installed (scripts/install-gltf-validator.sh).
modelgen="$1"
root="$2"
validator="$root/build/gltf-validator/node_modules/gltf-validator"
if ! command -v node >/dev/null 2>&1 || [ ! -d "$validator" ]; then
  echo "gltf-validator non installato (scripts/install-gltf-validator.sh): verifica saltata"
  exit 77
fi
d=$(mktemp -d) || exit 1
trap 'rm -rf "$d"' EXIT
"$modelgen" --out "$d" >/dev/null || exit 1
NODE_PATH="$root/build/gltf-validator/node_modules" node "$root/tools/modelgen/validate.mjs" "$d"
