/*
 * Applies a wheel movement to the closest scrollable entity on the way up from a given one, that
 * one included, and keeps the offset between zero and the limit from max_scroll_y().
 */
#include "quarn/engine/ui/scroll.hpp"

#include <algorithm>
#include <cmath>

#include "quarn/engine/hierarchy.hpp"
#include "quarn/engine/world.hpp"

namespace quarn::engine::ui {

// For size 100, borders 1 + 1, content 300, padding 5 + 5 and factor 0.5 the limit is (310 - 98) *
// 0.5 = 106.
float max_scroll_y(const ComputedNode& node) {
  const float visible = node.size.y - node.border.z - node.border.w;
  const float total = node.padding.z + node.content_size.y + node.padding.w;
  const float range = (total - visible) * node.inverse_scale_factor;
  return range > 0.0f ? range : 0.0f;  // NaN gives 0
}

Entity scroll_nearest(World& world, Entity from, float delta_y) {
  if (!std::isfinite(delta_y)) return {};
  // A hierarchy is shallow; the bound only guards against a cycle made by hand.
  constexpr int kMaxDepth = 256;
  Entity e = from;
  for (int depth = 0; depth < kMaxDepth && !e.is_null() && world.alive(e); ++depth) {
    const Node* style = world.get<Node>(e);
    const ScrollPosition* pos = world.get<ScrollPosition>(e);
    const ComputedNode* computed = world.get<ComputedNode>(e);
    if (style && pos && computed && style->overflow.y == OverflowAxis::Scroll && !world.has<NoWheelScroll>(e)) {
      // A non-finite offset counts as 0 and gets replaced, as next then differs from it.
      const float current = std::isfinite(pos->y) ? pos->y : 0.0f;
      const float next = std::clamp(current + delta_y, 0.0f, max_scroll_y(*computed));
      if (next != pos->y) world.insert(e, ScrollPosition{pos->x, next});
      // Returned even when already at its limit, so an outer container does not take over the
      // wheel.
      return e;
    }
    const Parent* parent = world.get<Parent>(e);
    if (!parent) break;
    e = parent->entity;
  }
  return {};
}

}  // namespace quarn::engine::ui
