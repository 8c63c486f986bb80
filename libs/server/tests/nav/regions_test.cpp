#include "quarn/server/nav/regions.hpp"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "nav/region_tiles.hpp"
#include "nav_fixture.hpp"
#include "quarn/server/nav/path_search.hpp"
#include "quarn/server/nav/walkability.hpp"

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

// Buildings placed and demolished at random, near tile corners and across a
// face edge: the updated regions are the same, part by part, as regions
// built from nothing, and answer every path as they do. Besides walls and
// solid footprints, some walls cut a corner off a tile: that changes the
// components of the tile's edges, which the seams of the tiles next to it
// (of another face too) read.
TEST(FineRegions, UpdatesMatchABuildFromNothing) {
  NavFixture fx;
  fx.lake(-300, 200, 40);  // across the tile edge at the fixture's centre
  fx.lake(520, -10, 25);
  fx.install();
  std::mt19937 rng(54);
  auto pick = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  // Face 4's cells near (kMid + di, kMid + dj) (tile edges at multiples of
  // 512), or near its edge with face 0 (i = kFineN - 1 meets face 0's i = 0;
  // a tile edge at dj = 412).
  auto cell_at = [&](bool edge, int di, int dj) {
    if (!edge) return fx.cell(di, dj);
    return di >= 0 ? GridCell{static_cast<std::uint32_t>(di), static_cast<std::uint32_t>(100 + dj), 0}
                   : GridCell{static_cast<std::uint32_t>(static_cast<int>(kFineN) + di), static_cast<std::uint32_t>(100 + dj), 4};
  };
  std::vector<std::vector<std::uint64_t>> placed;
  std::vector<GridCell> probes;
  for (int step = 0; step < 64; ++step) {
    if (!placed.empty() && pick(0, 2) == 0) {
      const std::size_t k = static_cast<std::size_t>(pick(0, static_cast<int>(placed.size()) - 1));
      unblock_cells(*fx.nav, placed[k]);
      placed.erase(placed.begin() + static_cast<std::ptrdiff_t>(k));
    } else {
      const bool edge = pick(0, 3) == 0;
      const int r = pick(1, 30);
      std::vector<std::uint64_t> cells;
      const int shape = pick(0, 2);
      if (shape == 2) {  // an L cutting the corner (x0, y0) off the tile on the side (sx, sy)
        const int x0 = edge ? 0 : 512 * pick(-1, 1), y0 = edge ? 412 : 512 * pick(-1, 1);
        const int sx = pick(0, 1) * 2 - 1, sy = pick(0, 1) * 2 - 1;
        auto x = [&](int k) { return sx > 0 ? x0 + k : x0 - 1 - k; };
        auto y = [&](int k) { return sy > 0 ? y0 + k : y0 - 1 - k; };
        for (int k = 0; k <= r; ++k) {
          cells.push_back(pack_cell(cell_at(edge, x(k), y(r))));
          cells.push_back(pack_cell(cell_at(edge, x(r), y(k))));
        }
        probes.push_back(cell_at(edge, x(0), y(0)));      // the corner cut off
        probes.push_back(cell_at(edge, x(r + 1), y(0)));  // beyond the L
      } else {  // a wall closing a field, or a solid footprint
        const int ci = edge ? pick(-40, 40) : pick(-600, 600), cj = edge ? pick(-40, 40) : pick(-600, 600);
        for (int a = -r; a <= r; ++a) {
          for (int b = -r; b <= r; ++b) {
            if (shape == 0 && std::max(std::abs(a), std::abs(b)) != r) continue;
            if (edge && (ci + a < 0) != (ci < 0)) continue;  // stays on its own face
            cells.push_back(pack_cell(cell_at(edge, ci + a, cj + b)));
          }
        }
        probes.push_back(cell_at(edge, ci, cj));  // inside the footprint or the field
        probes.push_back(cell_at(edge, ci + (ci < 0 ? -r - 1 : r + 1), cj));  // just outside it
      }
      block_cells(*fx.nav, cells);
      placed.push_back(cells);
    }
    const WalkView view = walk_view(*fx.nav);
    const auto updated = current_fine_regions(*fx.nav, view);
    if (step % 4 != 3) continue;  // a build from nothing takes a while: every fourth change
    const auto full = build_fine_regions(view);
    for (std::size_t t = 0; t < kRegionTiles; ++t) {
      ASSERT_TRUE(*updated->tiles[t] == *full->tiles[t]) << "step " << step << ", tile " << t;
      ASSERT_TRUE(*updated->seams[t] == *full->seams[t]) << "step " << step << ", tile " << t;
    }
    ASSERT_EQ(updated->region, full->region) << "step " << step;
    for (const GridCell& p : probes) {
      for (const auto& [di, dj] : {std::pair{0, 0}, {1, 0}, {0, 1}, {-1, 0}, {0, -1}}) {
        const GridCell c{p.i + di, p.j + dj, p.face};
        if (c.i >= kFineN || c.j >= kFineN) continue;  // off the face
        ASSERT_EQ(region_of(*updated, c), region_of(*full, c)) << "step " << step;
      }
    }
  }
  // Paths between nearby probes (into and out of closed fields among them),
  // with the updated regions and with regions built from nothing.
  for (int k = 0, tries = 0; k < 12 && tries < 1000; ++tries) {
    const GridCell a = probes[static_cast<std::size_t>(pick(0, static_cast<int>(probes.size()) - 1))];
    const GridCell b = probes[static_cast<std::size_t>(pick(0, static_cast<int>(probes.size()) - 1))];
    const auto apart = [](std::uint32_t x, std::uint32_t y) { return x > y ? x - y : y - x; };
    if (a.face != b.face || std::max(apart(a.i, b.i), apart(a.j, b.j)) > 200) continue;
    ++k;
    const auto updated = find_path(*fx.nav, cell_centre(a, kFineN), cell_centre(b, kFineN));
    const auto kept = fx.nav->regions.current;
    fx.nav->regions.current.reset();
    const auto full = find_path(*fx.nav, cell_centre(a, kFineN), cell_centre(b, kFineN));
    fx.nav->regions.current = kept;
    EXPECT_EQ(updated, full) << k;
  }
}

}  // namespace
}  // namespace quarn::server::nav
