#pragma once
// Where the icon camera stands for a model's world box: on the +X +Y +Z side
// along u = normalise(1, 0.9, 1), twice the box's diagonal away, looking at its
// centre; an orthographic square that holds the box's corners with 12 % margin.

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include "quarn/engine/render/render_plugin.hpp"

namespace quarn::plugins::icon_render {

inline const glm::dvec3 kIconViewDir = glm::normalize(glm::dvec3(1.0, 0.9, 1.0));

struct IconFrame {
  glm::dvec3 position{0.0};
  glm::quat rotation{1.0f, 0.0f, 0.0f, 0.0f};
  double extent = 0.0;  // half the larger screen side of the box, at least 1e-3
  float height = 0.0f;  // orthographic height (and width): 2 × extent × 1.12
  float far = 0.0f;     // 10 × the diagonal
};

// A non-finite box gives nothing.
std::optional<IconFrame> frame_icon(const engine::render::WorldAabb& box);

}  // namespace quarn::plugins::icon_render
