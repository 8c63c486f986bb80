#pragma once
// The Unicode bidirectional algorithm (FriBidi) for the text layer: a
// paragraph's runs of one embedding level, which HarfBuzz shapes one at a time
// in their own direction, and the visual order of a line's items from their
// levels. The paragraph's direction is its first strong character's
// (left to right when it has none).

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace quarn::engine::ui {

// A run of one level in a UTF-8 paragraph, as a byte range; odd levels read
// right to left.
struct BidiRun {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::uint8_t level = 0;
  bool operator==(const BidiRun&) const = default;
};

// The paragraph (no line breaks) in runs of one level, in logical order;
// one run of level 0 for text of no right-to-left character (the common
// case, found without FriBidi). Invalid UTF-8 reads as U+FFFD.
std::vector<BidiRun> bidi_runs(std::string_view paragraph);

// The order in which items of these levels are drawn, left to right (rule
// L2: from the highest level down to the lowest odd one, every stretch at
// that level or above is reversed).
std::vector<std::uint32_t> visual_order(std::span<const std::uint8_t> levels);

}  // namespace quarn::engine::ui
