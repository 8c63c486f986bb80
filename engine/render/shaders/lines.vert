#version 450
#include "view.glsl"
layout(location = 0) in vec3 a_position;
layout(location = 1) in vec4 a_color;
layout(location = 0) out vec4 v_color;
void main() {
  v_color = a_color;
  gl_Position = u_view.view_proj * vec4(a_position, 1.0);
}
