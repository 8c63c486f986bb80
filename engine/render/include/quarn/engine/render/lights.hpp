#pragma once
// Lights in physical units: directional lights in lux with cascaded shadow
// maps, point lights in lumens, one ambient term.

#include <cstdint>
#include <vector>

#include <glm/glm.hpp>

namespace quarn::engine::render {

enum class ShadowFilter : std::uint8_t { Hardware2x2, Gaussian };

inline constexpr std::uint32_t kMaxCascades = 4;
inline constexpr std::uint32_t kMaxPointLights = 16;
// Point lights with shadows: the first ones that ask get a six-face depth map each.
inline constexpr std::uint32_t kMaxPointShadows = 4;

struct CascadeConfig {
  std::uint32_t count = 4;     // 1..kMaxCascades
  float min_distance = 0.1f;
  float first_far_bound = 5.0f;
  float max_distance = 1000.0f;
  float overlap = 0.2f;        // share of the previous cascade the next one repeats
};

struct DirectionalLight {
  glm::vec3 direction{0.0f, -1.0f, 0.0f};  // the way the light travels
  glm::vec3 color{1.0f};                   // linear
  float illuminance = 10000.0f;            // lux
  bool shadows = false;
  float depth_bias = 0.02f;
  float normal_bias = 1.8f;
  CascadeConfig cascades;
};

struct PointLight {
  glm::vec3 position{0.0f};
  glm::vec3 color{1.0f};
  float intensity = 800000.0f;  // lumens
  float range = 20.0f;
  bool shadows = false;
  float shadow_depth_bias = 0.08f;
  float shadow_normal_bias = 0.6f;
  float shadow_near = 0.1f;
};

struct AmbientLight {
  glm::vec3 color{1.0f};
  float brightness = 80.0f;
};

// Near and far view distances of each cascade: far bounds grow geometrically
// from the first far bound to the maximum distance; each cascade after the
// first starts `overlap` of the way back into the previous one.
struct CascadeBounds {
  float near = 0.0f;
  float far = 0.0f;
};
std::vector<CascadeBounds> cascade_bounds(const CascadeConfig& config);

// Keeps the `max` point lights nearest to the origin of their positions (the
// camera, in a frame's scene), nearest first; ties keep their order.
void keep_nearest_point_lights(std::vector<PointLight>& lights, std::size_t max = kMaxPointLights);

}  // namespace quarn::engine::render
