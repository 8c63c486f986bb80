#pragma once
// The modal move, rotate and scale: pure rules from the start values and the
// pointer, never accumulated from frame to frame.

#include <functional>
#include <optional>

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include "dev/editor/editor_doc.hpp"

namespace quarn::plugins::editor {

// Projects a world point into the viewport (logical pixels from its top-left
// corner); none behind the camera or outside the projection.
using ProjectFn = std::function<std::optional<glm::vec2>(const glm::dvec3&)>;

struct ModalView {
  glm::dvec3 camera{0.0};  // C
  glm::dvec3 right{1, 0, 0};
  glm::dvec3 up{0, 1, 0};
  ProjectFn project;
};

// Axis keys: toggles the lock on `axis` (pressed again frees it).
void toggle_axis(ModalState& m, Axis axis);

// A world displacement in the part's parent space.
glm::vec3 to_parent_space(const glm::dvec3& d, const glm::quat& parent_rotation, const glm::vec3& parent_scale);

// The part's translation, rotation or scale for the pointer at `m`; none
// leaves the part as it is this frame.
std::optional<core::Vec3f> modal_move(const ModalState& s, const ModalView& v, glm::vec2 m);
core::Quat modal_rotate(const ModalState& s, const ModalView& v, glm::vec2 m);
core::Vec3f modal_scale(const ModalState& s, const ModalView& v, glm::vec2 m);

// Applies the running transform to its part (when still in range).
void apply_modal(core::CompositeDef& def, const ModalState& s, const ModalView& v, glm::vec2 m);

}  // namespace quarn::plugins::editor
