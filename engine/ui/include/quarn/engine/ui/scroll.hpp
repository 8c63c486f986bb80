#pragma once
// Wheel scrolling of UI nodes.
//
// Each frame (PreUpdate, after the hover map is built) the mouse wheel moves
// the nearest scroll container (a node whose overflow scrolls on y and that
// carries `ScrollPosition`) among the topmost hovered node and its ancestors.
// A wheel line is `kWheelLinePx` logical pixels; pixel deltas (touchpads) are
// taken as they come. The position is clamped to the container's range at
// once, so a wheel spun past the end does not have to be unwound.
// A node with `NoWheelScroll` is never moved by the wheel: the search goes on
// to its ancestors (game code that gives the wheel another meaning over a
// panel, e.g. a zoom, puts it on that panel).

#include "quarn/engine/entity.hpp"
#include "quarn/engine/ui/node.hpp"

namespace quarn::engine {
class World;
}

namespace quarn::engine::ui {

inline constexpr float kWheelLinePx = 24.0f;

struct NoWheelScroll {
  bool operator==(const NoWheelScroll&) const = default;
};

// The largest scroll offset of a scroll container in logical pixels, from its
// last layout (0 when everything fits or it was never laid out).
float max_scroll_y(const ComputedNode& node);

// Moves the scroll container nearest to `from` (itself or an ancestor) by
// `delta_y` logical pixels (positive scrolls towards the end). Returns the
// container moved, or a null entity when there is none.
Entity scroll_nearest(World& world, Entity from, float delta_y);

}  // namespace quarn::engine::ui
