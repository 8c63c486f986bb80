#version 450
// The crops' shadow stage: the plants' cut-out shapes, not their cards.
#include "crop_bindings.glsl"

layout(location = 2) in vec2 v_uv0;

void main() {
  if (texture(sampler2D(u_crop_atlas, u_crop_sampler), crop_atlas_uv(v_uv0)).a < 0.5) discard;
}
