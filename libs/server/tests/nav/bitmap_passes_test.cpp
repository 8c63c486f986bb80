/*
 * Checks two passes over square bit grids packed into 64-bit words: one closes diagonal gaps
 * between blocked cells, the other reduces blocks of fine cells to single coarse cells. Small
 * cases are drawn as text and converted both ways, while large random grids are compared with a
 * plain walk that serves as the rule.
 */
#include "quarn/server/nav/bitmap_passes.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "quarn/server/nav/grid.hpp"

namespace quarn::server::nav {
namespace {

// Builds an n x n face from rows of '#' (blocked) and '.' (free), row 0 first.
std::vector<std::uint64_t> face_from(const std::vector<std::string>& rows) {
  const auto n = static_cast<std::uint32_t>(rows.size());
  // Rounds up to whole words: a 3 x 3 face has 9 bits and gets one word.
  std::vector<std::uint64_t> w((std::size_t{n} * n + 63) / 64, 0);
  for (std::uint32_t j = 0; j < n; ++j)
    for (std::uint32_t i = 0; i < n; ++i)
      if (rows[j][i] == '#') set_bit(w, n, i, j);
  return w;
}

std::vector<std::string> rows_of(const std::vector<std::uint64_t>& w, std::uint32_t n) {
  std::vector<std::string> rows(n, std::string(n, '.'));
  for (std::uint32_t j = 0; j < n; ++j)
    for (std::uint32_t i = 0; i < n; ++i)
      if (test_bit(w, n, i, j)) rows[j][i] = '#';
  return rows;
}

TEST(CloseDiagonalGaps, TurnsCornerContactsIntoLShapesAndLeavesUniformWindows) {
  struct Case {
    std::vector<std::string> in, out;
  };
  const std::vector<Case> cases = {
      {{"#.", ".#"}, {"##", ".#"}},  // A and D set: B is set
      {{".#", "#."}, {"##", "#."}},  // B and C set: A is set
      {{"##", "##"}, {"##", "##"}},
      {{"..", ".."}, {"..", ".."}},
      {{"#..", ".#.", "..#"}, {"##.", ".##", "..#"}},  // a diagonal line becomes a staircase
  };
  for (const auto& c : cases) {
    auto w = face_from(c.in);
    close_diagonal_gaps(w, static_cast<std::uint32_t>(c.in.size()));
    EXPECT_EQ(rows_of(w, static_cast<std::uint32_t>(c.in.size())), c.out) << c.in[0];
  }
}

// Straightforward window walk, for comparison with the word-skipping pass.
void reference_pass(std::vector<std::uint64_t>& w, std::uint32_t n) {
  // The grid changes in place, so later windows see cells set by earlier ones, and the fast pass
  // must give the result of this order. Cells are set only in a window's upper row.
  for (std::uint32_t y = 0; y + 1 < n; ++y)
    for (std::uint32_t x = 0; x + 1 < n; ++x) {
      const bool a = test_bit(w, n, x, y), b = test_bit(w, n, x + 1, y), c = test_bit(w, n, x, y + 1),
                 d = test_bit(w, n, x + 1, y + 1);
      if (a && d && !b && !c)
        set_bit(w, n, x + 1, y);
      else if (b && c && !a && !d)
        set_bit(w, n, x, y);
    }
}

TEST(CloseDiagonalGaps, WordSkippingMatchesCellByCellWalk) {
  // Three words to a row, so some windows straddle two words, at x = 63 and x = 127.
  constexpr std::uint32_t n = 192;
  // The fixed seed gives the same grids on every run.
  std::mt19937_64 rng(7);
  for (const double density : {0.02, 0.3, 0.97}) {
    std::bernoulli_distribution bit(density);
    std::vector<std::uint64_t> w(std::size_t{n} * n / 64, 0);
    for (std::uint32_t j = 0; j < n; ++j)
      for (std::uint32_t i = 0; i < n; ++i)
        if (bit(rng)) set_bit(w, n, i, j);
    // Uniform stretches next to word edges exercise the skip's boundary bits.
    for (std::uint32_t i = 60; i < 70; ++i) set_bit(w, n, i, 100);
    auto expected = w;
    reference_pass(expected, n);
    close_diagonal_gaps(w, n);
    EXPECT_EQ(w, expected) << density;
  }
}

TEST(DeriveCoarseFace, BlockNeedsAQuarterOfItsCellsFree) {
  constexpr std::uint32_t n = 64;  // 2 x 2 coarse cells of 32 x 32
  std::vector<std::uint64_t> fine(std::size_t{n} * n / 64, ~std::uint64_t{0});
  auto free_cells = [&](std::uint32_t ci, std::uint32_t cj, std::uint32_t count) {
    // Fills the block row by row: 256 cells are its first 8 rows of 32.
    for (std::uint32_t k = 0; k < count; ++k) {
      const std::uint32_t i = ci * 32 + k % 32, j = cj * 32 + k / 32;
      fine[(std::size_t{j} * n + i) / 64] &= ~(std::uint64_t{1} << ((std::size_t{j} * n + i) % 64));
    }
  };
  // A block has 32 * 32 = 1024 cells, so 256 is exactly a quarter and 255 one too few. Block (1,
  // 1) stays fully blocked.
  free_cells(0, 0, 256);
  free_cells(1, 0, 255);
  free_cells(0, 1, 1024);
  const auto coarse = derive_coarse_face(fine, n, 32, 256);
  // The meaning of a bit flips here: set means blocked in the fine face, but enough free cells in
  // the coarse one.
  EXPECT_TRUE(test_bit(coarse, 2, 0, 0));
  EXPECT_FALSE(test_bit(coarse, 2, 1, 0));
  EXPECT_TRUE(test_bit(coarse, 2, 0, 1));
  EXPECT_FALSE(test_bit(coarse, 2, 1, 1));
}

}  // namespace
}  // namespace quarn::server::nav
