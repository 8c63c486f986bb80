#pragma once
// Whole-face passes over walkability bitmaps. They take any face size N so
// that the same code serves the 16384-cell faces and small test grids.

#include <cstdint>
#include <span>
#include <vector>

namespace quarn::server::nav {

// Closes gaps that a walker could slip through diagonally: in every 2 x 2
// window (rows top to bottom, columns left to right, seeing earlier changes)
// whose two set cells touch only at a corner, one more cell is set so that the
// blocked cells form an L. `words` holds an n x n face with set = blocked.
void close_diagonal_gaps(std::span<std::uint64_t> words, std::uint32_t n);

// Coarse face of (n / block)^2 cells from a fine face of n^2 cells: a coarse
// cell is walkable (bit set) when at least `threshold` of its block x block
// fine cells are free (bit clear).
std::vector<std::uint64_t> derive_coarse_face(std::span<const std::uint64_t> fine, std::uint32_t n, std::uint32_t block,
                                              std::uint32_t threshold);

}  // namespace quarn::server::nav
