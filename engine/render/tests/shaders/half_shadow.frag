#version 450
// A custom material's shadow stage: texels left of u = threshold cast no shadow.
layout(std140, set = 1, binding = 0) readonly buffer Cut { vec4 threshold; } u_cut;
layout(location = 2) in vec2 v_uv0;

void main() {
  if (v_uv0.x < u_cut.threshold.x) discard;
}
