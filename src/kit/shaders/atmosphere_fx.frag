#version 450
// God rays and a lens flare from the sun ("shaders/atmosphere_fx.wgsl"), on
// the HDR image before bloom: bright sky near the sun is smeared along rays
// towards it (a short radial march) and a soft glow and flare are added.
layout(set = 0, binding = 0) uniform texture2D u_source;
layout(set = 0, binding = 1) uniform sampler u_sampler;
layout(std140, set = 0, binding = 2) readonly buffer Fx {
  vec4 sun_screen;  // u, v, intensity, 0
  vec4 ray_tint;    // rgb, glow value
  vec4 ray_shape;   // spread, 2.2 falloff, 0.95 decay, level strength
} u_fx;
layout(location = 0) in vec2 v_uv;
layout(location = 0) out vec4 o_color;

const int kSteps = 24;

void main() {
  vec4 src = texture(sampler2D(u_source, u_sampler), v_uv);
  vec2 sun = u_fx.sun_screen.xy;
  float intensity = u_fx.sun_screen.z * u_fx.ray_shape.w;
  vec2 delta = (sun - v_uv) / float(kSteps) * u_fx.ray_shape.x;
  vec2 uv = v_uv;
  float decay = 1.0;
  vec3 rays = vec3(0.0);
  for (int i = 0; i < kSteps; ++i) {
    uv += delta;
    vec3 s = texture(sampler2D(u_source, u_sampler), clamp(uv, vec2(0.0), vec2(1.0))).rgb;
    float lum = dot(s, vec3(0.2126, 0.7152, 0.0722));
    rays += s * smoothstep(1.0, 4.0, lum) * decay;
    decay *= u_fx.ray_shape.z;
  }
  rays /= float(kSteps);
  vec2 d = v_uv - sun;
  d.x *= u_fx.sun_screen.w > 0.0 ? u_fx.sun_screen.w : 1.7;
  float r = length(d);
  float glow = exp(-pow(r * 6.0, u_fx.ray_shape.y)) * u_fx.ray_tint.w;
  vec2 ghost_uv = vec2(1.0) - sun;
  float ghost = exp(-pow(length(v_uv - mix(sun, ghost_uv, 0.7)) * 14.0, 2.0)) * 0.15;
  vec3 add = u_fx.ray_tint.rgb * (rays * 2.0 + vec3(glow * 3.0 + ghost));
  o_color = vec4(src.rgb + add * intensity, src.a);
}
