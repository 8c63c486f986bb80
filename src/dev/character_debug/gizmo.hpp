#pragma once
// The debugger's keyboard shortcuts and the gizmo's picking and dragging, as
// plain functions, and the two systems that run them each frame: gizmo_input
// (keys, Shift+wheel, the mouse gizmo) and draw_gizmo (ground grid, the three
// axis handles at the item's origin, a cross at the bone's pivot).

#include <array>
#include <optional>
#include <utility>

#include <glm/glm.hpp>

#include "dev/character_debug/character_debug_types.hpp"
#include "quarn/engine/input.hpp"
#include "quarn/engine/world.hpp"

namespace quarn::plugins::character_debug {

// Axis handles are picked within this many logical pixels of their segment.
inline constexpr float kPickPixels = 40.0f;

// Keys (pressed this frame; Shift held) and the Shift+wheel scale, in the
// order X/Y/Z, Tab, Space, C/Enter, Backspace, brackets, quote/semicolon,
// equal/minus, wheel. True when the snippet should be copied.
bool apply_gizmo_keys(Rig& rig, const engine::ButtonInput<engine::KeyCode>& keys, glm::vec2 wheel);

// The axis whose screen segment (origin, tip) lies nearest the pointer, if
// nearer than kPickPixels; ties keep the earlier of X, Y, Z; a missing
// segment (behind the camera) is never nearest.
using ScreenSegment = std::optional<std::pair<glm::vec2, glm::vec2>>;
std::optional<std::uint8_t> pick_axis(glm::vec2 pointer, const std::array<ScreenSegment, 3>& handles);

// A Move drag's distance in the bone's units: the pointer motion along the
// axis' screen segment s0 → s1 (which stands for `length` world units), over
// the bone's scale along that axis; nothing when the segment is shorter than
// 0.01 pixels (the axis points at the camera).
std::optional<float> move_drag_distance(glm::vec2 motion, glm::vec2 s0, glm::vec2 s1, float length, float axis_scale);

// Drag effects of the other modes.
void scale_drag(Rig& rig, float dy);
void rotate_drag(Rig& rig, float dx);

void gizmo_input(engine::World& world);
void draw_gizmo(engine::World& world);

}  // namespace quarn::plugins::character_debug
