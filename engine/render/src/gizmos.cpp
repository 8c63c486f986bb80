/*
 * Draws debug shapes as coloured line segments. Each shape comes down to calls of line, which
 * passes the segment to lines_ only while enabled_ is set; wire_sphere and arrow test the flag up
 * front as well, to skip their trigonometry.
 */
#include "quarn/engine/render/gizmos.hpp"

#include <algorithm>
#include <cmath>

#include <glm/gtc/quaternion.hpp>

namespace quarn::engine::render {

void Gizmos::line(const glm::dvec3& a, const glm::dvec3& b, const glm::vec4& color) {
  if (enabled_) lines_->line(a, b, color);
}

void Gizmos::line_strip(std::span<const glm::dvec3> points, const glm::vec4& color) {
  for (std::size_t i = 1; i < points.size(); ++i) line(points[i - 1], points[i], color);
}

void Gizmos::wire_sphere(const glm::dvec3& c, double r, int segments, const glm::vec4& color) {
  if (!enabled_) return;
  const int n = std::clamp(segments, 3, 1024);
  for (int plane = 0; plane < 3; ++plane) {
    glm::dvec3 prev{};
    // Point n falls on point 0 again, which closes the circle: n = 4 visits five points and draws
    // four segments.
    for (int j = 0; j <= n; ++j) {
      const double t = 2.0 * M_PI * j / n;
      const double a = r * std::cos(t), b = r * std::sin(t);
      const glm::dvec3 p = plane == 0 ? c + glm::dvec3(0, a, b) : plane == 1 ? c + glm::dvec3(a, 0, b) : c + glm::dvec3(a, b, 0);
      if (j > 0) line(prev, p, color);
      prev = p;
    }
  }
}

void Gizmos::arrow(const glm::dvec3& from, const glm::dvec3& to, const glm::vec4& color) {
  if (!enabled_) return;
  line(from, to, color);
  const glm::dvec3 shaft = to - from;
  const double len = glm::length(shaft);
  // Written so that NaN fails too. A zero or non-finite length gives no direction, so only the
  // shaft is drawn.
  if (!(len > 0.0) || !std::isfinite(len)) return;
  // The shortest rotation taking +X onto the shaft.
  const glm::dvec3 dir = shaft / len;
  const double c = dir.x;  // dot((1, 0, 0), dir)
  // Close to -X both 1 + c and the cross product approach zero and leave nothing to normalize,
  // hence the fixed half turn.
  const glm::dquat q = c < -0.999999 ? glm::dquat(0.0, 0.0, 1.0, 0.0)  // half a turn about Y
                                     : glm::normalize(glm::dquat(1.0 + c, 0.0, -dir.z, dir.y));
  const double k = len / 10.0;
  for (const glm::dvec3 d : {glm::dvec3(-1, 1, 0), glm::dvec3(-1, 0, 1), glm::dvec3(-1, -1, 0), glm::dvec3(-1, 0, -1)}) {
    line(to, to + q * glm::normalize(d) * k, color);
  }
}

}  // namespace quarn::engine::render
