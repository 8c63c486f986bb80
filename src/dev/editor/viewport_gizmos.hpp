#pragma once
// The viewport's lines: ground grid, origin cross, markers of the parts that
// have no mesh of their own, and the selected part's axes.

#include <optional>

#include <glm/glm.hpp>

#include "dev/editor/editor_doc.hpp"
#include "quarn/engine/ecs.hpp"
#include "quarn/engine/render/gizmos.hpp"
#include "quarn/engine/transform.hpp"

namespace quarn::plugins::editor {

// Length and alpha of one selected-part axis at `distance` from the camera.
struct AxisLook {
  double length = 0.0;
  float alpha = 1.0f;
};
AxisLook selected_axis(double distance, std::optional<Axis> locked, Axis axis);

// The lines of one part (by its kind and whether it is selected).
void part_gizmo(engine::render::Gizmos& g, const core::PartDef& part, const engine::GlobalTransform& world,
                bool selected, const glm::dvec3& camera, std::optional<Axis> locked);

void draw_gizmos(engine::World& world);

}  // namespace quarn::plugins::editor
