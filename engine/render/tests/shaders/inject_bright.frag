#version 450
// Before bloom: copies the image and writes a very bright square.
layout(set = 0, binding = 0) uniform texture2D u_source;
layout(set = 0, binding = 1) uniform sampler u_sampler;
layout(std140, set = 0, binding = 2) readonly buffer Rect { vec4 rect; vec4 value; } u_rect;  // uv min.xy, max.zw
layout(location = 0) in vec2 v_uv;
layout(location = 0) out vec4 o_color;

void main() {
  vec4 c = texture(sampler2D(u_source, u_sampler), v_uv);
  bool inside = all(greaterThanEqual(v_uv, u_rect.rect.xy)) && all(lessThan(v_uv, u_rect.rect.zw));
  o_color = inside ? u_rect.value : c;
}
