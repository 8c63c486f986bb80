#pragma once
// The wind that bends trees, crops and rain: a unit direction in world space
// and a strength. The weather writes it every frame from the look and the
// latitude under the camera; until then it keeps its start values.

#include <glm/glm.hpp>

namespace quarn::plugins::weather {

struct Wind {
  glm::vec3 direction{0.9438583f, 0.0f, 0.3303504f};
  float strength = 0.16f;
};

}  // namespace quarn::plugins::weather
