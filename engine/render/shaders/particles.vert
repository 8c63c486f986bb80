#version 450
// One camera-facing quad per particle slot (instance); empty slots fall outside the view.
#define PARTICLE_SET 1
#include "view.glsl"
#include "particles.glsl"

layout(push_constant) uniform Push {
  vec4 anchor;     // the instance's anchor relative to the drawn origin
  vec4 sizes;      // size at birth, at the end of life, number of gradient keys
  vec4 keys[6];    // colour over relative age, evenly spaced
} u_push;

layout(location = 0) out vec2 v_uv;
layout(location = 1) out vec4 v_color;

const vec2 kCorners[6] = vec2[](vec2(-1, -1), vec2(1, -1), vec2(1, 1), vec2(-1, -1), vec2(1, 1), vec2(-1, 1));

void main() {
  Particle p = u_particles.p[gl_InstanceIndex];
  if (p.velocity_lifetime.w <= 0.0) {
    gl_Position = vec4(2.0, 2.0, 2.0, 1.0);
    v_uv = vec2(0.0);
    v_color = vec4(0.0);
    return;
  }
  float t = clamp(p.position_age.w / p.velocity_lifetime.w, 0.0, 1.0);
  float size = mix(u_push.sizes.x, u_push.sizes.y, t);
  int keys = int(u_push.sizes.z);
  float x = t * float(max(keys - 1, 0));
  int k = min(int(floor(x)), max(keys - 2, 0));
  v_color = keys > 1 ? mix(u_push.keys[k], u_push.keys[k + 1], clamp(x - float(k), 0.0, 1.0)) : u_push.keys[0];

  vec3 center = u_push.anchor.xyz + p.position_age.xyz;
  vec3 to_camera = u_view.camera_position.xyz - center;
  to_camera = dot(to_camera, to_camera) > 1e-12 ? normalize(to_camera) : vec3(0.0, 0.0, 1.0);
  vec3 up_hint = abs(to_camera.y) < 0.999 ? vec3(0.0, 1.0, 0.0) : vec3(1.0, 0.0, 0.0);
  vec3 right = normalize(cross(up_hint, to_camera));
  vec3 up = cross(to_camera, right);
  vec2 c = kCorners[gl_VertexIndex];
  vec3 world = center + (c.x * right + c.y * up) * (0.5 * size);
  v_uv = c * 0.5 + 0.5;
  gl_Position = u_view.view_proj * vec4(world, 1.0);
}
