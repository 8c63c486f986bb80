#pragma once
// Gamepad navigation of the interface: in the gamepad scheme one button at a
// time holds the focus, shown as its hovered look; the d-pad actions move it
// to the nearest button in that direction, accept presses it like a click and
// back drops it. While a modal panel is open only its own buttons (under a
// FocusScope node) take part; buttons clipped away outside a scrolling list
// are skipped, and a focused one partly scrolled away is scrolled into view.

#include <optional>
#include <vector>

#include <glm/vec2.hpp>

#include "quarn/engine/app.hpp"
#include "quarn/engine/entity.hpp"
#include "quarn/engine/world.hpp"

namespace quarn::input {

struct PadFocus {
  std::optional<engine::Entity> node;
};

// On a node that must never take the focus.
struct FocusSkip {};
// On the root of a modal panel: while a modal is open, the focus stays inside it.
struct FocusScope {};

struct FocusCandidate {
  engine::Entity entity;
  glm::vec2 centre{0.0f};  // logical pixels
};

// Reading order: top to bottom, then left to right.
void sort_reading_order(std::vector<FocusCandidate>& candidates);
// The candidate the focus moves to from `from` (an index into the sorted
// candidates) in `direction`: the lowest |along| + 2.5 × across inside the
// cone along > 0.6 × across; none when no candidate qualifies.
std::optional<std::size_t> next_focus(const std::vector<FocusCandidate>& sorted, std::size_t from,
                                      glm::vec2 direction);

// The system (PreUpdate, after the input sample and the interface picking).
void ui_focus_nav(engine::World& world);

struct PadNavPlugin {
  void build(engine::App& app) const;
};

}  // namespace quarn::input
