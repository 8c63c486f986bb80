#pragma once
// The steps of laying out one flex container's items once each item's own
// sizes are known: breaking them into lines, growing or shrinking them within
// each line, the lines' cross sizes and stretching, and their positions.
// Sizes and positions are in main/cross terms (the main axis is the
// container's direction), in logical pixels, relative to the container's
// border box; measuring the items is the caller's part.

#include <algorithm>
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "quarn/engine/ui/node.hpp"

namespace quarn::engine::ui::flex {

using OptF = std::optional<float>;

inline float clampf(float v, float lo, float hi) { return std::max(lo, std::min(v, hi)); }

struct Item {
  int n = 0;                                // the item's node
  float m0 = 0, m1 = 0, c0 = 0, c1 = 0;     // margins: main start/end, cross start/end
  float base = 0;                           // flex base size
  float hyp = 0;                            // hypothetical main size: the base within min and max
  float main = 0, cross = 0;                // border box sizes
  float min_main = 0, max_main = 0, min_cross = 0, max_cross = 0;
  float grow = 0, shrink = 0;               // flex factors
  OptF cross_known;                         // the cross size, where known before the item is measured
  bool own_cross = false;                   // the item's style sets its cross size
  AlignItems align = AlignItems::Stretch;   // its own alignment or the container's
  bool frozen = false;                      // its main size is final in the current line
  float main_pos = 0, cross_pos = 0;        // border box start, before relative insets
};

// Items [begin, end) of one line, and the line's cross size.
struct Line {
  std::size_t begin = 0, end = 0;
  float cross = 0.0f;
};

// The main size of a container's content box where its style does not set
// it: the items' outer hypothetical sizes and the gaps, at most the room it
// has (but a wrapping container never narrower than its widest item), within
// its own limits (content-box min and max, negatives taken as 0).
float content_main_size(std::span<const Item> items, float gap, OptF avail_main, bool wrap, float min_main,
                        float max_main);

// One line without wrapping; with it, as many as it takes to keep each line's
// items and gaps within `main_inner` (an item wider than that has a line of its own).
void break_into_lines(std::span<const Item> items, float gap, float main_inner, bool wrap, std::vector<Line>& lines);

// The main size a line's items leave free (negative: they overflow).
float free_space(std::span<const Item> items, const Line& line, float gap, float main_inner);

// Hands a line's free space to its items by their grow factors (factors
// summing below 1 hand out only that fraction); an item stopped by its max
// size is frozen there and the rest is shared again. Items' `main` must hold
// their hypothetical size.
void grow_line(std::span<Item> items, const Line& line, float gap, float main_inner);

// Takes a line's overflow from its items in proportion to shrink factor ×
// base size, never below an item's min size (it is frozen there and the
// rest is shared again); items that cannot shrink keep their hypothetical size.
void shrink_line(std::span<Item> items, const Line& line, float gap, float main_inner);

// Each line's cross size: its tallest item's outer cross size (at least 0).
// Returns the lines' total with the gaps between them.
float line_cross_sizes(std::span<const Item> items, std::span<Line> lines, float cross_gap);

// The cross size of a container's content box where its style does not set
// it: its lines' total, within its own limits. A column that stretches its
// items is no wider than the room it has.
float content_cross_size(float lines_cross, bool row, AlignItems align, OptF avail_cross, float min_cross,
                         float max_cross);

// A single line takes the container's cross size; then stretched items
// without a cross size of their own fill their line, within their limits.
void stretch_to_lines(std::span<Item> items, std::span<Line> lines, float cross_inner);

// Where a line's first item starts and the space between neighbours, from
// the main size its items leave (`remaining`, negative when they overflow).
struct Spacing {
  float offset = 0.0f, between = 0.0f;
};
Spacing justify_line(JustifyContent justify, float remaining, std::size_t count, float gap);

// Every item's `main_pos` and `cross_pos`: lines packed from `cross_start`,
// `cross_gap` apart; items justified along each line from `main_start` and
// aligned across it.
void position_items(std::span<Item> items, std::span<const Line> lines, JustifyContent justify, float inner_main,
                    float gap, float cross_gap, float main_start, float cross_start);

}  // namespace quarn::engine::ui::flex
