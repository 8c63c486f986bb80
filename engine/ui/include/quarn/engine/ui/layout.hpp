#pragma once
// The layout pass: styles in, ComputedNode out. Pure CPU work over the world,
// usable headless.

#include <cstdint>
#include <memory>
#include <set>

#include <glm/vec2.hpp>

#include "quarn/engine/world.hpp"

namespace quarn::engine::ui {

// The surface the roots are laid out in.
struct UiViewport {
  glm::vec2 logical_size{1280.0f, 720.0f};
  float scale = 1.0f;  // physical pixels per logical pixel (window scale × UiScale)
  bool operator==(const UiViewport&) const = default;
};

struct LayoutStats {
  std::uint64_t layouts = 0;  // how often the tree was laid out
  std::uint64_t skipped = 0;  // frames where nothing that matters changed
  std::uint64_t restacks = 0;  // how often the stacking order was assigned again
};

// What the layout keeps from one run to the next: each laid-out tree's nodes
// with the inputs they were measured with and their measurements, so that a
// subtree whose inputs did not change is not measured or placed again.
struct LayoutMemo {
  struct Trees;
  LayoutMemo();
  ~LayoutMemo();
  LayoutMemo(LayoutMemo&&) noexcept;
  LayoutMemo& operator=(LayoutMemo&&) noexcept;
  std::unique_ptr<Trees> trees;
};

// Lays out the node trees whose roots are in `only` (every tree when null);
// texts must have been shaped. Stacking order is assigned to all trees when
// `restack` (nodes came, went or moved, or a z-index changed); a change of
// style or text alone leaves it as it was. With a memo, what did not change
// since the memo's last run is taken from it (the result is the same).
void compute_layout(World& world, const UiViewport& viewport, const std::set<Entity>* only = nullptr,
                    bool restack = true, LayoutMemo* memo = nullptr);
// The root of the node tree that holds `e`.
Entity layout_root_of(World& world, Entity e);

}  // namespace quarn::engine::ui
