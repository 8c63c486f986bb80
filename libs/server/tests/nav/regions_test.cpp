#include "quarn/server/nav/regions.hpp"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "nav_fixture.hpp"
#include "quarn/server/nav/path_search.hpp"

namespace quarn::server::nav {
namespace {

using testing::NavFixture;

// Components by flood fill over side steps, numbered by first cell in row order.
std::vector<int> flood_components(const std::uint32_t (&rows)[32]) {
  std::vector<int> label(1024, -1);
  int next = 0;
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      if ((rows[y] >> x & 1u) || label[y * 32 + x] >= 0) continue;
      std::vector<int> todo{y * 32 + x};
      label[todo.back()] = next;
      while (!todo.empty()) {
        const int c = todo.back();
        todo.pop_back();
        const int cx = c % 32, cy = c / 32;
        for (const auto& [dx, dy] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}}) {
          const int nx = cx + dx, ny = cy + dy;
          if (nx < 0 || ny < 0 || nx >= 32 || ny >= 32 || (rows[ny] >> nx & 1u) || label[ny * 32 + nx] >= 0) continue;
          label[ny * 32 + nx] = next;
          todo.push_back(ny * 32 + nx);
        }
      }
      ++next;
    }
  }
  return label;
}

TEST(BlockComponents, AreTheSideStepComponentsInRowOrder) {
  std::mt19937 rng(3);
  std::vector<std::array<std::uint32_t, 32>> cases;
  cases.push_back({});                                   // open ground
  cases.push_back({});                                   // all blocked
  cases.back().fill(~0u);
  cases.push_back({});                                   // checkerboard: 512 single cells
  for (int y = 0; y < 32; ++y) cases.back()[y] = (y % 2) ? 0xAAAAAAAAu : 0x55555555u;
  cases.push_back({});                                   // a U whose arms join only at the bottom
  for (int y = 0; y < 32; ++y) cases.back()[y] = y == 0 ? 0u : 0x0000FF00u;
  for (const unsigned density : {2u, 4u, 8u}) {         // random ground, 1/2 to 1/8 blocked
    for (int k = 0; k < 200; ++k) {
      std::array<std::uint32_t, 32> rows{};
      for (auto& r : rows)
        for (int x = 0; x < 32; ++x)
          if (rng() % density == 0) r |= 1u << x;
      cases.push_back(rows);
    }
  }
  for (const auto& c : cases) {
    std::uint32_t rows[32];
    std::copy(c.begin(), c.end(), rows);
    const BlockComponents b(rows);
    const auto want = flood_components(rows);
    int count = 0;
    for (int y = 0; y < 32; ++y) {
      for (int x = 0; x < 32; ++x) {
        const auto got = b.component(x, y);
        const int w = want[y * 32 + x];
        ASSERT_EQ(got.has_value(), w >= 0) << x << "," << y;
        if (got) {
          ASSERT_EQ(static_cast<int>(*got), w) << x << "," << y;
        }
        count = std::max(count, w + 1);
      }
    }
    EXPECT_EQ(b.count(), static_cast<std::uint32_t>(count));
  }
}

TEST(FineRegions, FollowWallsAndFaceEdges) {
  NavFixture fx;
  fx.wall(0, 0, 20);  // a closed square ring
  fx.install();
  const WalkView view = walk_view(*fx.nav);
  const auto regions = current_fine_regions(*fx.nav, view);
  ASSERT_TRUE(regions);
  auto region = [&](const GridCell& c) { return region_of(*regions, c); };
  EXPECT_FALSE(region(fx.cell(20, 0)).has_value());  // a wall cell
  EXPECT_NE(region(fx.cell(0, 0)), region(fx.cell(30, 0)));
  EXPECT_EQ(region(fx.cell(0, 0)), region(fx.cell(19, 19)));
  EXPECT_EQ(region(fx.cell(30, 0)), region(fx.cell(-30, 0)));
  // Open land runs on across face edges: face 4's u = 1 edge meets face 0.
  EXPECT_EQ(region({kFineN - 1, 100, 4}), region({0, 100, 0}));
  EXPECT_EQ(region({kFineN - 1, 100, 4}), region(fx.cell(30, 0)));
  // The same structure serves the next search; a changed bitmap or blocked set rebuilds it.
  EXPECT_EQ(current_fine_regions(*fx.nav, view), regions);
}

// A goal that no walk reaches: the path goes to the reachable cell closest
// to it, answered from the regions instead of searching all the land.
TEST(FindPath, UnreachableGoalEndsAtTheClosestReachableCell) {
  NavFixture fx;
  fx.wall(0, 0, 15);  // an enclosed field around the goal
  fx.install();
  const auto p = find_path(*fx.nav, fx.at(-300, 0), fx.at(0, 0));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->back(), cell_centre(fx.cell(-16, 0), kFineN));  // just outside the wall, toward the goal
  EXPECT_EQ(p->front(), core::normalize_or_zero(fx.at(-300, 0)));
  // From inside, the way out is as closed.
  const auto out = find_path(*fx.nav, fx.at(0, 0), fx.at(-300, 0));
  ASSERT_TRUE(out);
  EXPECT_EQ(out->back(), cell_centre(fx.cell(-14, 0), kFineN));
}

// Buildings wall a field off and open it again: the regions follow the
// blocked cells, so the answer changes with them.
TEST(FindPath, RegionsFollowBlockedAndUnblockedCells) {
  NavFixture fx;
  fx.install();
  std::vector<std::uint64_t> ring;
  for (int a = -10; a <= 10; ++a)
    for (const auto& [i, j] : {std::pair{a, -10}, {a, 10}, {-10, a}, {10, a}}) ring.push_back(pack_cell(fx.cell(i, j)));
  const Vec3d start = fx.at(-200, 0), goal = fx.at(0, 0);
  ASSERT_EQ(find_path(*fx.nav, start, goal)->back(), goal);
  block_cells(*fx.nav, ring);
  EXPECT_EQ(find_path(*fx.nav, start, goal)->back(), cell_centre(fx.cell(-11, 0), kFineN));
  unblock_cells(*fx.nav, std::vector<std::uint64_t>{pack_cell(fx.cell(10, 3))});
  EXPECT_EQ(find_path(*fx.nav, start, goal)->back(), goal);
}

}  // namespace
}  // namespace quarn::server::nav
