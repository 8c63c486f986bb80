/*
 * Turns a world box into an orthographic camera pose: the eye is put along kIconViewDir from the
 * centre, then the eight corners are taken into camera space and the largest |x| or |y| becomes
 * the half side. A box with a non-finite corner is refused.
 */
#include "dev/icon_render/icon_framing.hpp"

#include <cmath>

#include "quarn/engine/transform.hpp"

namespace quarn::plugins::icon_render {

namespace {
bool finite(const glm::dvec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }
}  // namespace

std::optional<IconFrame> frame_icon(const engine::render::WorldAabb& box) {
  if (!finite(box.min) || !finite(box.max)) return std::nullopt;
  const glm::dvec3 c = (box.min + box.max) * 0.5;
  const double diagonal = glm::length(box.max - box.min);
  const double d = diagonal > 0.001 ? diagonal : 0.001;
  IconFrame f;
  f.position = c + kIconViewDir * (2.0 * d);
  f.rotation = engine::Transform::from_translation(f.position).looking_at(c, {0, 1, 0}).rotation;
  const glm::dquat inverse = glm::inverse(glm::dquat(f.rotation));
  double e = 0.0;
  for (int i = 0; i < 8; ++i) {
    const glm::dvec3 corner((i & 1) ? box.max.x : box.min.x, (i & 2) ? box.max.y : box.min.y,
                            (i & 4) ? box.max.z : box.min.z);
    // The centre lies on the view axis, so the largest |x| or |y| is a half side about the image
    // centre; a unit cube gives 0.8015.
    const glm::dvec3 v = inverse * (corner - f.position);
    if (std::abs(v.x) > e) e = std::abs(v.x);
    if (std::abs(v.y) > e) e = std::abs(v.y);
  }
  // A point or a flat box seen edge-on still gives a projection.
  f.extent = e > 1e-3 ? e : 1e-3;
  f.height = static_cast<float>(2.0 * f.extent * 1.12);
  f.far = static_cast<float>(10.0 * d);
  return f;
}

}  // namespace quarn::plugins::icon_render
