#pragma once
// Immediate-mode shapes over DebugLines: line strips, wire spheres (three
// circles in the world's axis planes) and arrows with a four-stroke head.
// Nothing is drawn while GizmoConfig is switched off.

#include <span>

#include <glm/glm.hpp>

#include "quarn/engine/render/render_plugin.hpp"

namespace quarn::engine::render {

struct GizmoConfig {
  bool enabled = true;
};

class Gizmos {
 public:
  Gizmos(DebugLines& lines, const GizmoConfig& config) : lines_(&lines), enabled_(config.enabled) {}
  void line(const glm::dvec3& a, const glm::dvec3& b, const glm::vec4& color);
  // Joins consecutive points; fewer than two draw nothing.
  void line_strip(std::span<const glm::dvec3> points, const glm::vec4& color);
  // Three closed circles of `segments` straight pieces, perpendicular to X, Y and Z.
  void wire_sphere(const glm::dvec3& center, double radius, int segments, const glm::vec4& color);
  // The shaft and four head strokes, each a tenth of the shaft, 45 degrees back.
  void arrow(const glm::dvec3& from, const glm::dvec3& to, const glm::vec4& color);

 private:
  DebugLines* lines_;
  bool enabled_;
};

}  // namespace quarn::engine::render
