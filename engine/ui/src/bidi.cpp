/*
 * Splits a UTF-8 paragraph into byte ranges of one embedding level with FriBidi, and turns levels
 * into left-to-right drawing order. Runs stay in logical order; reordering needs just the levels,
 * so it can wait until lines are broken. Text that is plainly left to right skips the heavy work
 * in both steps.
 */
#include "quarn/engine/ui/bidi.hpp"

#include <algorithm>
#include <numeric>

#include <fribidi.h>

#include "quarn/core/utf8.hpp"

namespace quarn::engine::ui {

namespace {

// Below U+0580 (lead bytes under D6) no character is right to left nor a
// directional control.
bool may_need_bidi(std::string_view s) {
  // The cast matters where char is signed: bytes above 7F would compare as negative. Continuation
  // bytes (80 to BF) stay below the limit.
  return std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) >= 0xD6; });
}

}  // namespace

std::vector<BidiRun> bidi_runs(std::string_view paragraph) {
  if (paragraph.empty()) return {};
  if (!may_need_bidi(paragraph)) return {{0, paragraph.size(), 0}};
  std::vector<FriBidiChar> chars;
  std::vector<std::size_t> offsets;  // byte offset of each character
  chars.reserve(paragraph.size());
  offsets.reserve(paragraph.size());
  for (std::size_t i = 0; i < paragraph.size();) {
    const core::Utf8Scan r = core::utf8_scan(paragraph, i);
    // An invalid sequence becomes one U+FFFD but keeps its offset, so the runs still cover its
    // bytes.
    chars.push_back(r.valid ? core::utf8_decode(paragraph, i, r.len) : 0xFFFD);
    offsets.push_back(i);
    i += r.len;
  }
  const auto n = static_cast<FriBidiStrIndex>(chars.size());
  std::vector<FriBidiCharType> types(chars.size());
  std::vector<FriBidiBracketType> brackets(chars.size());
  std::vector<FriBidiLevel> levels(chars.size());
  fribidi_get_bidi_types(chars.data(), n, types.data());
  fribidi_get_bracket_types(chars.data(), n, types.data(), brackets.data());
  // ON lets the first strong character decide the paragraph direction, left to right if there is
  // none.
  FriBidiParType direction = FRIBIDI_PAR_ON;
  if (fribidi_get_par_embedding_levels_ex(types.data(), brackets.data(), n, &direction, levels.data()) == 0) {
    return {{0, paragraph.size(), 0}};  // out of memory: drawn as it is stored
  }
  std::vector<BidiRun> runs;
  for (std::size_t k = 0; k < chars.size(); ++k) {
    const auto level = static_cast<std::uint8_t>(levels[k]);
    if (runs.empty() || runs.back().level != level) {
      if (!runs.empty()) runs.back().end = offsets[k];
      // The end is provisional until the next run starts. "ab" plus two Hebrew letters gives {0,
      // 2, 0} and {2, 6, 1}.
      runs.push_back({offsets[k], paragraph.size(), level});
    }
  }
  return runs;
}

std::vector<std::uint32_t> visual_order(std::span<const std::uint8_t> levels) {
  std::vector<std::uint32_t> order(levels.size());
  std::iota(order.begin(), order.end(), 0u);
  if (levels.empty()) return order;
  const std::uint8_t highest = *std::max_element(levels.begin(), levels.end());
  std::uint8_t lowest_odd = 255;
  for (std::uint8_t l : levels) {
    if (l % 2 == 1) lowest_odd = std::min(lowest_odd, l);
  }
  if (lowest_odd == 255) return order;  // nothing reads right to left
  // Reverses each stretch at or above the level, from the highest down. Levels 0 1 1 2 2 give 0 1
  // 2 4 3, then 0 3 4 2 1.
  for (int level = highest; level >= lowest_odd; --level) {
    for (std::size_t i = 0; i < order.size();) {
      if (levels[order[i]] < level) {
        ++i;
        continue;
      }
      std::size_t j = i;
      while (j < order.size() && levels[order[j]] >= level) ++j;
      std::reverse(order.begin() + static_cast<std::ptrdiff_t>(i), order.begin() + static_cast<std::ptrdiff_t>(j));
      i = j;
    }
  }
  return order;
}

}  // namespace quarn::engine::ui
