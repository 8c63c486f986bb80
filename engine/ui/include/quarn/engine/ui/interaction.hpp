#pragma once
// Pointer interaction with UI nodes.
//
// Each frame (PreUpdate, after input) the pointer is tested against the nodes
// from the top of the stacking down. Every node under it goes into the pointer's
// hover list until a `Button` is met: a button is hovered and stops the walk
// (it blocks what lies beneath). A node with `PassThrough` is skipped entirely:
// it neither hovers nor blocks. Hidden nodes, nodes under `display: none` and
// parts of nodes clipped away by an ancestor are never picked.
//
// `Interaction` on a button goes None → Hovered → Pressed (left button pressed
// while hovered) and stays Pressed until the button is released; a Pressed
// written by game code without the button held lasts one pass (the frame's
// systems see the click) and drops back at the next, so each press of a
// gamepad's accept is a change. It is written
// only when it changes, so `Changed<Interaction>` means a real change; game code
// may write it too (gamepad navigation does).

#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "quarn/engine/entity.hpp"
#include "quarn/engine/ui/node.hpp"

namespace quarn::engine::ui {

enum class Interaction : std::uint8_t { None, Hovered, Pressed };

struct Button {
  bool operator==(const Button&) const = default;
};

struct PassThrough {
  bool operator==(const PassThrough&) const = default;
};

struct PointerId {
  enum class Kind : std::uint8_t { Mouse, Touch, Custom };
  Kind kind = Kind::Mouse;
  std::uint64_t id = 0;
  static PointerId mouse() { return {}; }
  auto operator<=>(const PointerId&) const = default;
};

// The nodes under each pointer, topmost first.
struct HoverMap {
  std::map<PointerId, std::vector<Entity>> hovered;
  const std::vector<Entity>& under(PointerId p) const;
  bool is_hovered(PointerId p, Entity e) const;
};

// Pointers other than the mouse (touch, virtual cursors), in physical pixels;
// game code fills it, the picking reads it.
struct ExtraPointers {
  std::map<PointerId, glm::vec2> positions;
};

// One picking pass without the ECS schedule: the nodes under `point` (physical
// pixels), topmost first. Exposed for tests and tools.
std::vector<Entity> pick_nodes(World& world, glm::vec2 point);

// The whole interaction pass of a frame (hover lists, then every node's
// Interaction). `held_over` carries, from one pass to the next, the buttons
// left Pressed without the mouse button held. Exposed for benchmarks.
void update_interactions_pass(World& world, std::set<Entity>& held_over);

}  // namespace quarn::engine::ui

namespace quarn::engine {
template <>
struct ComponentRequires<ui::Button> {
  using type = RequiredComponents<ui::Interaction>;
};
}  // namespace quarn::engine
