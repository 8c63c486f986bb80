/*
 * Counts the set bits of word-packed bitmaps and creates a fine bitmap whose faces share one
 * zeroed block of words.
 */
#include "quarn/server/nav/grid.hpp"

#include <bit>

namespace quarn::server::nav {

std::uint64_t count_set_bits(std::span<const std::uint64_t> words) {
  std::uint64_t total = 0;
  for (const std::uint64_t w : words) total += static_cast<std::uint64_t>(std::popcount(w));
  return total;
}

FineBitmap FineBitmap::zeroed() {
  FineBitmap b;
  b.all_ = core::ZeroedWords(kFineFaceWords * kFaces);
  return b;
}

}  // namespace quarn::server::nav
