#version 450
// Red, or green when the material sets its constant 100.
layout(constant_id = 100) const bool k_green = false;
layout(location = 0) out vec4 o_color;

void main() {
  o_color = vec4(1.0, 0.0, 0.0, 1.0);
  if (k_green) o_color = vec4(0.0, 1.0, 0.0, 1.0);
}
