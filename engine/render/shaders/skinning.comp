#version 450
// Poses one skinned mesh: each vertex of the source (the 72-byte vertex, as 18
// floats) moved by the weighted sum of its joints' matrices into the target.
layout(local_size_x = 64) in;

layout(std430, set = 0, binding = 0) readonly buffer Source { float v[]; } u_source;
layout(std430, set = 0, binding = 1) readonly buffer Skin { uint s[]; } u_skin;  // u16 x4 joints, f32 x4 weights
layout(std430, set = 0, binding = 2) readonly buffer Joints { mat4 m[]; } u_joints;
layout(std430, set = 0, binding = 3) writeonly buffer Target { float v[]; } u_target;

layout(push_constant) uniform Push {
  uint vertex_count;
  uint first_joint;
  uint joint_count;  // at least 1
  uint pad;
} u_push;

void main() {
  uint i = gl_GlobalInvocationID.x;
  if (i >= u_push.vertex_count) return;
  uint k = i * 6u;
  uint j01 = u_skin.s[k];
  uint j23 = u_skin.s[k + 1u];
  // A joint beyond the skin is read as its last joint, never past the buffer.
  uvec4 j = min(uvec4(j01 & 0xffffu, j01 >> 16, j23 & 0xffffu, j23 >> 16), uvec4(u_push.joint_count - 1u));
  vec4 w = uintBitsToFloat(uvec4(u_skin.s[k + 2u], u_skin.s[k + 3u], u_skin.s[k + 4u], u_skin.s[k + 5u]));
  uint f = u_push.first_joint;
  mat4 m = w.x * u_joints.m[f + j.x] + w.y * u_joints.m[f + j.y] + w.z * u_joints.m[f + j.z] + w.w * u_joints.m[f + j.w];
  mat3 n = mat3(m);

  uint b = i * 18u;
  vec3 p = (m * vec4(u_source.v[b], u_source.v[b + 1u], u_source.v[b + 2u], 1.0)).xyz;
  vec3 nrm = n * vec3(u_source.v[b + 3u], u_source.v[b + 4u], u_source.v[b + 5u]);
  vec3 tan = n * vec3(u_source.v[b + 14u], u_source.v[b + 15u], u_source.v[b + 16u]);
  nrm = dot(nrm, nrm) > 0.0 ? normalize(nrm) : vec3(0.0, 1.0, 0.0);
  tan = dot(tan, tan) > 0.0 ? normalize(tan) : vec3(1.0, 0.0, 0.0);
  u_target.v[b] = p.x;
  u_target.v[b + 1u] = p.y;
  u_target.v[b + 2u] = p.z;
  u_target.v[b + 3u] = nrm.x;
  u_target.v[b + 4u] = nrm.y;
  u_target.v[b + 5u] = nrm.z;
  for (uint c = 6u; c < 14u; ++c) u_target.v[b + c] = u_source.v[b + c];  // uv0, uv1, colour
  u_target.v[b + 14u] = tan.x;
  u_target.v[b + 15u] = tan.y;
  u_target.v[b + 16u] = tan.z;
  u_target.v[b + 17u] = u_source.v[b + 17u];
}
