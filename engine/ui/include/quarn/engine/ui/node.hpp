#pragma once
// UI nodes: a retained tree of boxes laid out with a subset of flexbox.
//
// A UI node is an entity with `Node` (its style). Inserting `Node` adds
// `ComputedNode` (written by the layout in PostUpdate) and `Visibility`.
// Children are the entity's hierarchy children that carry `Node`, in the order
// they were attached; a root is a `Node` without a `Node` parent. Sizes in the
// style are logical pixels: the layout multiplies them by the window's scale
// factor times `UiScale` and writes physical pixels to `ComputedNode`.
// Boxes size as border boxes (padding and border inside width and height).

#include <cstdint>
#include <optional>

#include <glm/vec2.hpp>
#include <glm/vec4.hpp>

#include "quarn/engine/transform.hpp"
#include "quarn/engine/world.hpp"

namespace quarn::engine::ui {

// A length: automatic, logical pixels, percent of the parent (see each use),
// or percent of the viewport's width or height.
struct Val {
  enum class Unit : std::uint8_t { Auto, Px, Percent, Vw, Vh };
  Unit unit = Unit::Auto;
  float value = 0.0f;

  static constexpr Val px(float v) { return {Unit::Px, v}; }
  static constexpr Val percent(float v) { return {Unit::Percent, v}; }
  static constexpr Val vw(float v) { return {Unit::Vw, v}; }
  static constexpr Val vh(float v) { return {Unit::Vh, v}; }
  bool is_auto() const { return unit == Unit::Auto; }
  // The length in logical pixels; percent needs a known basis, else none.
  // Inline: layout resolves a dozen of these per node on every pass.
  std::optional<float> resolve(std::optional<float> percent_basis, glm::vec2 viewport) const {
    switch (unit) {
      case Unit::Auto: return std::nullopt;
      case Unit::Px: return value;
      case Unit::Percent:
        if (!percent_basis) return std::nullopt;
        return value / 100.0f * *percent_basis;
      case Unit::Vw: return value / 100.0f * viewport.x;
      case Unit::Vh: return value / 100.0f * viewport.y;
    }
    return std::nullopt;
  }
  bool operator==(const Val&) const = default;
};
inline constexpr Val kAuto{};
inline constexpr Val px(float v) { return Val::px(v); }
inline constexpr Val percent(float v) { return Val::percent(v); }
inline constexpr Val vw(float v) { return Val::vw(v); }
inline constexpr Val vh(float v) { return Val::vh(v); }

struct UiRect {
  Val left = px(0), right = px(0), top = px(0), bottom = px(0);
  static constexpr UiRect all(Val v) { return {v, v, v, v}; }
  static constexpr UiRect axes(Val horizontal, Val vertical) { return {horizontal, horizontal, vertical, vertical}; }
  static constexpr UiRect only_left(Val v) { return {v, px(0), px(0), px(0)}; }
  static constexpr UiRect only_right(Val v) { return {px(0), v, px(0), px(0)}; }
  static constexpr UiRect only_top(Val v) { return {px(0), px(0), v, px(0)}; }
  static constexpr UiRect only_bottom(Val v) { return {px(0), px(0), px(0), v}; }
  bool operator==(const UiRect&) const = default;
};

enum class Display : std::uint8_t { Flex, None };
enum class PositionType : std::uint8_t { Relative, Absolute };
enum class FlexDirection : std::uint8_t { Row, Column };
// Wrap: items that do not fit the main size start a new line; lines stack
// along the cross axis, `row_gap` (rows) or `column_gap` (columns) apart, from
// the cross start, each as thick as its thickest item (stretching is to the line).
enum class FlexWrap : std::uint8_t { NoWrap, Wrap };
enum class JustifyContent : std::uint8_t { Start, End, Center, SpaceBetween, SpaceAround, SpaceEvenly };
enum class AlignItems : std::uint8_t { Stretch, Start, End, Center };
enum class AlignSelf : std::uint8_t { Auto, Stretch, Start, End, Center };
enum class OverflowAxis : std::uint8_t { Visible, Clip, Scroll };

struct Overflow {
  OverflowAxis x = OverflowAxis::Visible;
  OverflowAxis y = OverflowAxis::Visible;
  static constexpr Overflow clip() { return {OverflowAxis::Clip, OverflowAxis::Clip}; }
  static constexpr Overflow scroll_y() { return {OverflowAxis::Clip, OverflowAxis::Scroll}; }
  bool clips() const { return x != OverflowAxis::Visible || y != OverflowAxis::Visible; }
  bool operator==(const Overflow&) const = default;
};

struct Node {
  Display display = Display::Flex;
  PositionType position_type = PositionType::Relative;
  // Insets: offsets of a relative node from where the flow put it; for an
  // absolute node, distances from the parent's padding box (percent of its size).
  Val left, right, top, bottom;
  // Percent of the parent's content box.
  Val width, height;
  // Percent of the parent's content box, or vw/vh of the viewport.
  Val min_width, min_height, max_width, max_height;
  // Percent of the parent's content width on every side, as in CSS.
  UiRect margin, padding, border;
  FlexDirection flex_direction = FlexDirection::Row;
  JustifyContent justify_content = JustifyContent::Start;
  AlignItems align_items = AlignItems::Stretch;
  AlignSelf align_self = AlignSelf::Auto;
  Val row_gap = px(0), column_gap = px(0);
  float flex_grow = 0.0f;
  float flex_shrink = 1.0f;
  Val flex_basis;
  Overflow overflow;
  FlexWrap flex_wrap = FlexWrap::NoWrap;
  bool operator==(const Node&) const = default;
};

// Corner radii: pixels, or percent of the node's shorter side (50 % makes a
// circle of a square node).
struct BorderRadius {
  Val top_left = px(0), top_right = px(0), bottom_right = px(0), bottom_left = px(0);
  static constexpr BorderRadius all(Val v) { return {v, v, v, v}; }
  bool operator==(const BorderRadius&) const = default;
};

// Stacking among siblings (higher draws on top; equal values keep child order).
struct ZIndex {
  std::int32_t value = 0;
  bool operator==(const ZIndex&) const = default;
};
// Lifts the node and its subtree out of its tree into the global stacking of
// roots: roots stack by this value, then by spawn order.
struct GlobalZIndex {
  std::int32_t value = 0;
  bool operator==(const GlobalZIndex&) const = default;
};

// The scroll offset of a node whose overflow scrolls, logical pixels. The
// layout clamps y to [0, content height − visible height] and writes it back.
struct ScrollPosition {
  float x = 0.0f;
  float y = 0.0f;
  bool operator==(const ScrollPosition&) const = default;
};

// A rectangle in physical pixels: min corner and max corner.
struct PixelRect {
  glm::vec2 min{0.0f};
  glm::vec2 max{0.0f};
  glm::vec2 size() const { return max - min; }
  bool contains(glm::vec2 p) const { return p.x >= min.x && p.y >= min.y && p.x < max.x && p.y < max.y; }
  PixelRect intersect(const PixelRect& o) const;
  bool empty() const { return !(max.x > min.x && max.y > min.y); }
  bool operator==(const PixelRect&) const = default;
};

// What the layout decided, in physical pixels (rounded to whole pixels).
struct ComputedNode {
  glm::vec2 position{0.0f};  // top-left corner of the border box, window coordinates
  glm::vec2 size{0.0f};
  glm::vec2 content_size{0.0f};     // extent of the children, for scrolling
  glm::vec4 border{0.0f};           // left, right, top, bottom widths
  glm::vec4 padding{0.0f};          // left, right, top, bottom
  glm::vec4 border_radius{0.0f};    // top-left, top-right, bottom-right, bottom-left
  std::optional<PixelRect> clip;    // the ancestors' clipping rectangle, if any
  std::uint32_t stack_index = 0;    // draw order: 0 is drawn first (lowest)
  float inverse_scale_factor = 1.0f;
  bool displayed = true;            // false under `display: none`

  PixelRect rect() const { return {position, position + size}; }
  // Logical pixels (what the style speaks).
  glm::vec2 logical_size() const { return size * inverse_scale_factor; }
  glm::vec2 logical_position() const { return position * inverse_scale_factor; }
  bool operator==(const ComputedNode&) const = default;
};

// The global interface scale setting, multiplied with the window's scale factor.
struct UiScale {
  float value = 1.0f;
};

}  // namespace quarn::engine::ui

namespace quarn::engine {
template <>
struct ComponentRequires<ui::Node> {
  using type = RequiredComponents<ui::ComputedNode, Visibility>;
};
}  // namespace quarn::engine
