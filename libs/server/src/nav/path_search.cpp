#include "quarn/server/nav/path_search.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "astar.hpp"
#include "quarn/server/nav/grid_geometry.hpp"
#include "quarn/server/nav/walkability.hpp"

namespace quarn::server::nav {
namespace {

constexpr double kCoarseTripAngle = 0.07363107781851078;  // 24 coarse cells
constexpr double kMediumTripAngle = 0.01227184630308513;  // 8 medium cells
constexpr int kGoalRings = 48;
constexpr int kCoarseRings = 24;
constexpr std::size_t kSmoothLookahead = 48;

// First cell on rings 1..rings around c (k cells of the n-grid out, 8k points
// each, in angle order) that passes the test.
template <typename Test>
std::optional<GridCell> ring_search(const Vec3d& c, std::uint32_t n, int rings, Test&& test) {
  const core::TangentFrame f = core::tangent_frame(c);
  for (int k = 1; k <= rings; ++k) {
    const double d = k * (kHalfPi / n);
    const int count = 8 * k;
    for (int s = 0; s < count; ++s) {
      const GridCell g = cell_of_point(offset_point(c, f, d, 2.0 * kPi * s / count), n);
      if (test(g)) return g;
    }
  }
  return std::nullopt;
}

bool segment_clear(const WalkView& view, const Vec3d& a, const Vec3d& b) {
  const Vec3d na = core::normalize_or_zero(a), nb = core::normalize_or_zero(b);
  const double theta = angle_between(na, nb);
  const long n = std::max(static_cast<long>(std::ceil(theta / (kHalfPi / 65536.0))), 1L);
  GridCell last{0, 0, 0xFF};  // no cell: samples a quarter cell apart mostly repeat one
  for (long s = 0; s <= n; ++s) {
    const double t = static_cast<double>(s) / static_cast<double>(n);
    const GridCell cell = cell_of_point(na * (1.0 - t) + nb * t, kFineN);
    if (cell == last) continue;
    if (!snapshot_cell_walkable(view, cell)) return false;
    last = cell;
  }
  return true;
}

CellSet corridor_around(const std::vector<GridCell>& medium_path) {
  CellSet corridor;
  for (const GridCell& m : medium_path) {
    const Vec3d c = cell_centre(m, kMediumN);
    const core::TangentFrame f = core::tangent_frame(c);
    for (int a = -2; a <= 2; ++a)
      for (int b = -2; b <= 2; ++b)
        corridor.insert(pack_cell(cell_of_point(
            c + (static_cast<double>(a) * f.t1 + static_cast<double>(b) * f.t2) * (kHalfPi / kMediumN), kMediumN)));
  }
  return corridor;
}

}  // namespace

GridPath grid_path_search(const NavContext& nav, const GridCell& start, const GridCell& goal, std::uint32_t n,
                          bool five_point, const CellSet* corridor) {
  const WalkView view = walk_view(nav);
  // A cell's clearance is asked for again by each of its neighbours; the view
  // is fixed for the search, so the first answer holds.
  std::unordered_map<std::uint64_t, bool, CellIdHash> clear;
  auto passable = [&](const GridCell& c) {
    if (!five_point) return snapshot_cell_walkable(view, c);
    const auto [it, fresh] = clear.try_emplace(pack_cell(c), false);
    if (fresh) it->second = cell_clear(view, c, n);
    return it->second;
  };
  const std::uint32_t to_medium = n / kMediumN;
  auto allowed = [&](const GridCell& c) {
    return corridor == nullptr || corridor->contains(pack_cell({c.i / to_medium, c.j / to_medium, c.face}));
  };
  return astar(start, goal, n, passable, allowed);
}

std::optional<GridCell> coarse_cell_of(const CoarseGrid& grid, const GridCell& cell) {
  if (grid.walkable(cell)) return cell;
  return ring_search(cell_centre(cell, kCoarseN), kCoarseN, kCoarseRings,
                     [&](const GridCell& g) { return grid.walkable(g); });
}

Path smooth_path(const NavContext& nav, const Path& points) {
  if (points.size() < 3) return points;
  const WalkView view = walk_view(nav);
  const std::size_t last = points.size() - 1;
  Path out{points.front()};
  std::size_t a = 0;
  while (a < last) {
    // The farthest clear candidate, or the next point: tried from the far
    // end, so that open ground costs one test instead of 48.
    std::size_t next = a + 1;
    for (std::size_t k = std::min(a + kSmoothLookahead, last); k > a; --k) {
      if (segment_clear(view, points[a], points[k])) {
        next = k;
        break;
      }
    }
    out.push_back(points[next]);
    a = next;
  }
  return out;
}

std::optional<Path> find_path(const NavContext& nav, const core::Vec3d& start_in, const core::Vec3d& goal_in) {
  const Vec3d start = core::normalize_or_zero(start_in);
  Vec3d goal = core::normalize_or_zero(goal_in);
  if (start == Vec3d(0.0) || goal == Vec3d(0.0)) return std::nullopt;  // zero or not finite
  const GridCell s = cell_of_point(start, kFineN);
  GridCell t = cell_of_point(goal, kFineN);

  if (!cell_walkable(nav, t)) {
    const auto snapped = ring_search(cell_centre(t, kFineN), kFineN, kGoalRings,
                                     [&](const GridCell& g) { return cell_walkable(nav, g); });
    if (!snapped) return std::nullopt;
    t = *snapped;
    goal = cell_centre(t, kFineN);
  }
  if (s == t) return Path{start, goal};

  const double d = angle_between(start, goal);
  if (d > kCoarseTripAngle) {
    if (const auto coarse = nav.coarse.get()) {
      const auto a = coarse_cell_of(*coarse, cell_of_point(start, kCoarseN));
      const auto b = coarse_cell_of(*coarse, cell_of_point(goal, kCoarseN));
      if (a && b) {
        auto walkable = [&](const GridCell& c) { return coarse->walkable(c); };
        const GridPath cs = astar(*a, *b, kCoarseN, walkable, [](const GridCell&) { return true; });
        if (cs.reached) {
          Path pts{start};
          for (std::size_t k = 1; k < cs.cells.size(); ++k) pts.push_back(cell_centre(cs.cells[k], kCoarseN));
          pts.push_back(goal);
          return smooth_path(nav, pts);
        }
      }
    }
  }

  std::optional<GridPath> fine;
  if (d > kMediumTripAngle) {
    const GridPath medium =
        grid_path_search(nav, cell_of_point(start, kMediumN), cell_of_point(goal, kMediumN), kMediumN, true, nullptr);
    if (medium.reached) {
      const CellSet corridor = corridor_around(medium.cells);
      GridPath confined = grid_path_search(nav, s, t, kFineN, false, &corridor);
      fine = confined.reached ? std::move(confined) : grid_path_search(nav, s, t, kFineN, false, nullptr);
    }
  }
  if (!fine) fine = grid_path_search(nav, s, t, kFineN, false, nullptr);

  Path pts{start};
  for (std::size_t k = 1; k < fine->cells.size(); ++k) pts.push_back(cell_centre(fine->cells[k], kFineN));
  if (fine->reached) pts.push_back(goal);
  return smooth_path(nav, pts);
}

}  // namespace quarn::server::nav
