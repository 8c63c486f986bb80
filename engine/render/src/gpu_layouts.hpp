#pragma once
// C++ mirrors of the shaders' uniform blocks (std140). A test compares every
// offset here with the SPIR-V reflection of the compiled shaders.

#include <cstdint>

#include <glm/glm.hpp>

namespace quarn::engine::render::gpu {

struct ViewUniform {
  glm::mat4 view;
  glm::mat4 proj;
  glm::mat4 view_proj;
  glm::mat4 inv_view_proj;  // without the sub-pixel jitter
  glm::mat4 inv_proj;
  glm::mat4 prev_view_proj;  // last frame's, without jitter
  glm::vec4 camera_position;  // w = exposure
  glm::vec4 viewport;
  glm::vec4 fog_color;
  glm::vec4 fog_params;    // w = time
  glm::vec4 world_origin;  // the camera's world position (scenes are drawn camera-relative)
};

struct DirectionalLight {
  glm::vec4 to_light;
  glm::vec4 color;
};

struct PointLight {
  glm::vec4 position_range;
  glm::vec4 color_intensity;  // w = shadow slot, -1 for none
};

struct LightsUniform {
  glm::vec4 ambient;
  glm::uvec4 counts;
  glm::vec4 shadow_params;
  glm::vec4 cascade_far;
  glm::vec4 cascade_texel;
  glm::mat4 cascade_view_proj[4];
  DirectionalLight directional[4];
  PointLight points[16];
  glm::vec4 point_shadow_params[4];  // per slot: depth bias, normal bias, map size, 0
  glm::mat4 point_view_proj[24];     // per slot, six faces: +X -X +Y -Y +Z -Z
};

struct StandardMaterialUniform {
  glm::vec4 base_color;
  glm::vec4 emissive;
  glm::vec4 params;
  glm::uvec4 flags;
};

struct LineVertex {
  glm::vec3 position;
  glm::vec4 color;
};
static_assert(sizeof(LineVertex) == 28);

struct PostPush {
  glm::vec4 a;
  glm::vec4 b;
};

}  // namespace quarn::engine::render::gpu
