/*
 * Works on square bitmaps packed row by row into 64-bit words, cell (x, y) being bit y * n + x.
 * close_diagonal_gaps edits a face in place, where a set bit means blocked. derive_coarse_face
 * then shrinks such a face, counting blocked bits with count_range, into a smaller one where a set
 * bit means walkable, so the meaning of a bit flips between its input and its output.
 */
#include "quarn/server/nav/bitmap_passes.hpp"

#include <bit>
#include <cassert>

#include "quarn/server/nav/grid.hpp"

namespace quarn::server::nav {
namespace {

// Number of set bits among `len` bits starting at bit `start`.
std::uint32_t count_range(std::span<const std::uint64_t> words, std::size_t start, std::size_t len) {
  std::uint32_t total = 0;
  while (len > 0) {
    const std::size_t w = start >> 6;
    const std::size_t off = start & 63;
    // Each piece stops at the end of its word: start 60 with len 8 counts bits 60 to 63 of word 0,
    // then bits 0 to 3 of word 1.
    const std::size_t take = len < 64 - off ? len : 64 - off;
    std::uint64_t bits = words[w] >> off;
    // Shifting by 64 is undefined, so a whole word goes unmasked.
    if (take < 64) bits &= (std::uint64_t{1} << take) - 1;
    total += static_cast<std::uint32_t>(std::popcount(bits));
    start += take;
    len -= take;
  }
  return total;
}

}  // namespace

void close_diagonal_gaps(std::span<std::uint64_t> words, std::uint32_t n) {
  assert(words.size() * 64 >= std::size_t{n} * n);
  if (n < 2) return;
  const bool aligned = n % 64 == 0;
  const std::size_t row_words = n / 64;
  auto bit = [&](std::uint32_t x, std::uint32_t y) { return test_bit(words, n, x, y); };
  for (std::uint32_t y = 0; y + 1 < n; ++y) {
    for (std::uint32_t x = 0; x + 1 < n; ++x) {
      if (aligned && (x & 63) == 0) {
        // A window only changes something when it holds both set and clear
        // cells; skip 64 windows at once when both rows are uniform there.
        const std::size_t w = std::size_t{y} * row_words + x / 64;
        const std::uint64_t top = words[w];
        const std::uint64_t bottom = words[w + row_words];
        // The 64 windows that start in this word also read column x + 64, so the next word's
        // lowest bit has to agree too.
        const bool has_next = x + 64 < n;
        const unsigned next_top = has_next ? (words[w + 1] & 1u) : 0u;
        const unsigned next_bottom = has_next ? (words[w + row_words + 1] & 1u) : 0u;
        const bool all_clear = top == 0 && bottom == 0 && next_top == 0 && next_bottom == 0;
        const bool all_set = top == ~std::uint64_t{0} && bottom == ~std::uint64_t{0} &&
                             (!has_next || (next_top == 1 && next_bottom == 1));
        if (all_clear || all_set) {
          // The loop's own ++x completes the step of 64.
          x += 63;
          continue;
        }
      }
      const bool a = bit(x, y), b = bit(x + 1, y), c = bit(x, y + 1), d = bit(x + 1, y + 1);
      // Two blocked cells that touch only at a corner get a third one in row y; windows visited
      // later see the change.
      if (a && d && !b && !c) {
        set_bit(words, n, x + 1, y);
      } else if (b && c && !a && !d) {
        set_bit(words, n, x, y);
      }
    }
  }
}

std::vector<std::uint64_t> derive_coarse_face(std::span<const std::uint64_t> fine, std::uint32_t n, std::uint32_t block,
                                              std::uint32_t threshold) {
  assert(block > 0 && n % block == 0);
  const std::uint32_t cn = n / block;
  std::vector<std::uint64_t> coarse((std::size_t{cn} * cn + 63) / 64, 0);
  std::vector<std::uint32_t> blocked(cn);
  const std::uint32_t cells = block * block;
  for (std::uint32_t cj = 0; cj < cn; ++cj) {
    std::fill(blocked.begin(), blocked.end(), 0u);
    for (std::uint32_t b = 0; b < block; ++b) {
      const std::size_t row = (std::size_t{cj} * block + b) * n;
      for (std::uint32_t ci = 0; ci < cn; ++ci) blocked[ci] += count_range(fine, row + std::size_t{ci} * block, block);
    }
    for (std::uint32_t ci = 0; ci < cn; ++ci) {
      // With block 4 and threshold 8, 9 blocked cells of 16 leave 7 free, so the coarse cell stays
      // clear.
      if (cells - blocked[ci] >= threshold) set_bit(coarse, cn, ci, cj);
    }
  }
  return coarse;
}

}  // namespace quarn::server::nav
