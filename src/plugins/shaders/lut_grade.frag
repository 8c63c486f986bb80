#version 450
// Colour grading after tone mapping ("shaders/lut_grade.wgsl"): the image
// looked up in the day, night and space tables, blended by the camera's
// weights. The tables map display (sRGB-encoded) colours, so the lookup
// encodes the linear colour first and decodes the result.
layout(set = 0, binding = 0) uniform texture2D u_source;
layout(set = 0, binding = 1) uniform sampler u_sampler;
layout(set = 0, binding = 2) uniform texture3D u_day;
layout(set = 0, binding = 3) uniform texture3D u_night;
layout(set = 0, binding = 4) uniform texture3D u_space;
layout(set = 0, binding = 5) uniform sampler u_lut_sampler;
layout(std140, set = 0, binding = 6) readonly buffer Grading { vec4 grading; } u_grading;  // space, enabled, day, 0
layout(location = 0) in vec2 v_uv;
layout(location = 0) out vec4 o_color;

vec3 encode_srgb(vec3 c) {
  c = clamp(c, 0.0, 1.0);
  return mix(c * 12.92, 1.055 * pow(c, vec3(1.0 / 2.4)) - 0.055, step(vec3(0.0031308), c));
}

vec3 decode_srgb(vec3 c) { return mix(c / 12.92, pow((c + 0.055) / 1.055, vec3(2.4)), step(vec3(0.04045), c)); }

vec3 lookup(texture3D lut, vec3 c) {
  float n = float(textureSize(sampler3D(lut, u_lut_sampler), 0).x);
  vec3 uvw = c * ((n - 1.0) / n) + 0.5 / n;
  return texture(sampler3D(lut, u_lut_sampler), uvw).rgb;
}

void main() {
  vec4 src = texture(sampler2D(u_source, u_sampler), v_uv);
  if (u_grading.grading.y < 0.001) {
    o_color = src;
    return;
  }
  vec3 c = encode_srgb(src.rgb);
  vec3 village = mix(lookup(u_night, c), lookup(u_day, c), clamp(u_grading.grading.z, 0.0, 1.0));
  vec3 graded = mix(village, lookup(u_space, c), clamp(u_grading.grading.x, 0.0, 1.0));
  o_color = vec4(decode_srgb(graded), src.a);
}
