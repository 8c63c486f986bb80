/*
 * Splits the shadow distance into cascades and trims point lights to the ones nearest the origin,
 * so their positions must be camera-relative.
 */
#include "quarn/engine/render/lights.hpp"

#include <algorithm>
#include <cmath>

namespace quarn::engine::render {

std::vector<CascadeBounds> cascade_bounds(const CascadeConfig& config) {
  std::uint32_t n = std::clamp<std::uint32_t>(config.count, 1, kMaxCascades);
  float first = std::max(config.first_far_bound, config.min_distance + 1e-3f);
  float last = std::max(config.max_distance, first);
  std::vector<CascadeBounds> out(n);
  for (std::uint32_t i = 0; i < n; ++i) {
    float t = n == 1 ? 1.0f : float(i) / float(n - 1);
    // Far bounds grow by a constant ratio: 5 to 80 in three cascades gives 5, 20, 80. With overlap
    // 0.2 the second starts at 0.8 * 5 = 4.
    out[i].far = n == 1 ? last : first * std::pow(last / first, t);
    out[i].near = i == 0 ? config.min_distance : (1.0f - config.overlap) * out[i - 1].far;
  }
  return out;
}

void keep_nearest_point_lights(std::vector<PointLight>& lights, std::size_t max) {
  std::stable_sort(lights.begin(), lights.end(), [](const PointLight& a, const PointLight& b) {
    return glm::dot(a.position, a.position) < glm::dot(b.position, b.position);
  });
  if (lights.size() > max) lights.resize(max);
}

}  // namespace quarn::engine::render
