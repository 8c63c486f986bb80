#pragma once
// A navigation context over a fine bitmap that is all land except the cells a
// test blocks. The bitmap's pages are only backed where a test writes.

#include <memory>

#include "quarn/server/nav/grid.hpp"
#include "quarn/server/nav/grid_geometry.hpp"
#include "quarn/server/nav/nav_context.hpp"

namespace quarn::server::nav::testing {

// Cells near the centre of face 4, where the grid is nearly square.
inline constexpr std::uint32_t kMid = 8192;

struct NavFixture {
  std::shared_ptr<NavContext> nav = std::make_shared<NavContext>();
  FineBitmap bits = FineBitmap::zeroed();

  Vec3d at(int di, int dj) const {
    return cell_centre({static_cast<std::uint32_t>(kMid + di), static_cast<std::uint32_t>(kMid + dj), 4}, kFineN);
  }
  GridCell cell(int di, int dj) const {
    return {static_cast<std::uint32_t>(kMid + di), static_cast<std::uint32_t>(kMid + dj), 4};
  }
  void block(int di, int dj) { set_bit(bits.face(4), kFineN, kMid + di, kMid + dj); }
  // Blocks the cells within `r` cells of (di, dj) (a round lake).
  void lake(int di, int dj, int r) {
    for (int a = -r; a <= r; ++a)
      for (int b = -r; b <= r; ++b)
        if (a * a + b * b <= r * r) block(di + a, dj + b);
  }
  // Blocks a square ring of cells at Chebyshev distance r around (di, dj).
  void wall(int di, int dj, int r) {
    for (int a = -r; a <= r; ++a) {
      block(di + a, dj - r);
      block(di + a, dj + r);
      block(di - r, dj + a);
      block(di + r, dj + a);
    }
  }
  // Hands the bitmap to the context; further edits are not seen.
  void install() { nav->fine.install(std::make_shared<const FineBitmap>(std::move(bits))); }
};

}  // namespace quarn::server::nav::testing
