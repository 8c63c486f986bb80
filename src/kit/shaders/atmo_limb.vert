#version 450
// The atmosphere limb ("shaders/atmo_limb.wgsl"): a sphere around the planet's
// centre; the fragment stage works on the planet position of each point.
//
// The glow (atmo_limb.frag) is graze^6, graze = 1 - |n.v|: seen from outside
// the shell it is too faint to show on every ray that meets the shell far
// inside its outline. Such an eye gets the sphere's vertices laid out anew on
// the band that shows, as rings about the line from the eye to the centre: the
// mesh's upper half on the near side of the shell, its lower half on the far
// side, its equator on the outline and its poles on the inner edge of the band,
// where the glow falls below what one step of the picture can show. The points
// stay on the shell, so depth and the fragment stage are as before.
#include "view.glsl"
#include "mesh_inputs.glsl"
#include "limb.glsl"

layout(location = 0) out vec3 v_world_position;

// Glow below this (in the output's linear units, after exposure) is left out.
const float kFaintest = 5e-4;

// The point of the band for the mesh vertex, or the vertex itself when the eye
// is not outside the shell. The world's origin is the eye.
vec3 band_point(vec3 centre, float radius) {
  float d = length(centre);
  vec3 plain = (i_model * vec4(a_position, 1.0)).xyz;
  if (d <= radius * 1.0001) return plain;
  // |n.v| on the inner edge: the glow there is kFaintest.
  float graze = pow(kFaintest / (kLimbLuminance * u_view.camera_position.w), 1.0 / 6.0);
  float edge = clamp(1.0 - graze, 0.0, 1.0);
  float s = clamp(a_position.y / max(length(a_position), 1e-6), -1.0, 1.0);
  float h = radius * edge * abs(s);                    // half the chord of the ray through the point
  float p = sqrt(max(radius * radius - h * h, 0.0));  // the ray's distance from the centre
  float l = sqrt(max((d - radius) * (d + radius) + h * h, 0.0));  // the eye to the chord's middle
  vec3 in_dir = centre / d;
  vec3 helper = abs(in_dir.y) < 0.9 ? vec3(0.0, 1.0, 0.0) : vec3(1.0, 0.0, 0.0);
  vec3 e1 = normalize(cross(helper, in_dir));
  vec3 e2 = cross(in_dir, e1);
  float around = 6.28318530718 * a_uv0.x;
  vec3 ray = (in_dir * l + (cos(around) * e1 + sin(around) * e2) * p) / d;
  return ray * (s >= 0.0 ? l - h : l + h);
}

void main() {
  vec3 centre = i_model[3].xyz;
  float radius = length(i_model[0].xyz);
  vec3 world = band_point(centre, radius);
  v_world_position = world;
  gl_Position = u_view.view_proj * vec4(world, 1.0);
}
