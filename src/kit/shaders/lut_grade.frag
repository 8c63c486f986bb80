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

// Trilinear between the table's texels, in full float precision (a driver's
// 8-bit filtering would shift the colours by a step).
vec3 lookup(texture3D lut, vec3 c) {
  ivec3 size = textureSize(sampler3D(lut, u_lut_sampler), 0);
  vec3 p = c * vec3(size - 1);
  ivec3 i0 = clamp(ivec3(floor(p)), ivec3(0), size - 2);
  vec3 f = p - vec3(i0);
  vec3 c000 = texelFetch(sampler3D(lut, u_lut_sampler), i0, 0).rgb;
  vec3 c100 = texelFetch(sampler3D(lut, u_lut_sampler), i0 + ivec3(1, 0, 0), 0).rgb;
  vec3 c010 = texelFetch(sampler3D(lut, u_lut_sampler), i0 + ivec3(0, 1, 0), 0).rgb;
  vec3 c110 = texelFetch(sampler3D(lut, u_lut_sampler), i0 + ivec3(1, 1, 0), 0).rgb;
  vec3 c001 = texelFetch(sampler3D(lut, u_lut_sampler), i0 + ivec3(0, 0, 1), 0).rgb;
  vec3 c101 = texelFetch(sampler3D(lut, u_lut_sampler), i0 + ivec3(1, 0, 1), 0).rgb;
  vec3 c011 = texelFetch(sampler3D(lut, u_lut_sampler), i0 + ivec3(0, 1, 1), 0).rgb;
  vec3 c111 = texelFetch(sampler3D(lut, u_lut_sampler), i0 + ivec3(1, 1, 1), 0).rgb;
  vec3 y0 = mix(mix(c000, c100, f.x), mix(c010, c110, f.x), f.y);
  vec3 y1 = mix(mix(c001, c101, f.x), mix(c011, c111, f.x), f.y);
  return mix(y0, y1, f.z);
}

void main() {
  vec4 src = texture(sampler2D(u_source, u_sampler), v_uv);
  if (u_grading.grading.y < 0.001) {
    o_color = src;
    return;
  }
  vec3 c = encode_srgb(src.rgb);
  // Only the tables with a weight are looked up: by day, or in space, one.
  float day = clamp(u_grading.grading.z, 0.0, 1.0);
  float space = clamp(u_grading.grading.x, 0.0, 1.0);
  vec3 graded = vec3(0.0);
  if (space < 1.0) {
    vec3 village = day >= 1.0 ? lookup(u_day, c)
                 : day <= 0.0 ? lookup(u_night, c)
                              : mix(lookup(u_night, c), lookup(u_day, c), day);
    graded = village * (1.0 - space);
  }
  if (space > 0.0) graded += lookup(u_space, c) * space;
  o_color = vec4(decode_srgb(graded), src.a);
}
