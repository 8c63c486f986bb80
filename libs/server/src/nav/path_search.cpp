#include "quarn/server/nav/path_search.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "astar.hpp"
#include "quarn/server/nav/regions.hpp"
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
  // Most samples' cells from the edge table; the rest by cell_of_point.
  TableCells table(na, kFineN);
  auto sample_cell = [&](const Vec3d& p) {
    if (const auto cell = table.cell(p)) return *cell;
    return cell_of_point(p, kFineN);
  };
  GridCell last{0, 0, 0xFF};  // no cell: samples a quarter cell apart mostly repeat one
  for (long s = 0; s <= n; ++s) {
    const double t = static_cast<double>(s) / static_cast<double>(n);
    const GridCell cell = sample_cell(na * (1.0 - t) + nb * t);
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

namespace {

// The search levels of find_path from fine cell s (under `start`) to the
// walkable fine cell t (under `goal`), then smoothed.
Path route(const NavContext& nav, const Vec3d& start, const GridCell& s, const Vec3d& goal, const GridCell& t) {
  const double d = angle_between(start, goal);
  if (d > kCoarseTripAngle) {
    if (const auto coarse = nav.coarse.get()) {
      const auto a = coarse_cell_of(*coarse, cell_of_point(start, kCoarseN));
      const auto b = coarse_cell_of(*coarse, cell_of_point(goal, kCoarseN));
      // Cells of different coarse regions: the coarse search could not reach.
      if (a && b && coarse->connected(*a, *b)) {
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
  const GridCell medium_start = cell_of_point(start, kMediumN), medium_goal = cell_of_point(goal, kMediumN);
  // A goal cell that fails the clearance test is never entered, so the
  // medium search could not reach it (after exploring all it can reach).
  if (d > kMediumTripAngle && (medium_start == medium_goal || cell_clear(walk_view(nav), medium_goal, kMediumN))) {
    const GridPath medium = grid_path_search(nav, medium_start, medium_goal, kMediumN, true, nullptr);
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

// Whether the walkable cell t lies outside every region the search can enter
// from s, and then the walkable cell of those regions closest to t (none when
// there is none within kNearestRings coarse cells of it, or when s has no way
// out at all). Nothing when t may be reachable or the regions are not known
// yet (no fine bitmap).
constexpr int kNearestRings = 64;
std::optional<std::optional<GridCell>> unreachable_from(const NavContext& nav, const GridCell& s, const GridCell& t) {
  const auto regions = [&nav] {
    const WalkView view = walk_view(nav);
    return current_fine_regions(nav, view);
  }();
  if (!regions) return std::nullopt;
  const auto goal_region = region_of(*regions, t);
  if (!goal_region) return std::nullopt;  // blocked since it was snapped: let the search decide
  std::vector<std::uint32_t> from;
  if (const auto r = region_of(*regions, s)) {
    from.push_back(*r);
  } else {
    // A start on an unwalkable cell (under a new building) leaves it by any step.
    for (const Neighbour& nb : cell_neighbours(s, kFineN)) {
      if (!nb.valid) continue;
      if (const auto next = region_of(*regions, nb.cell)) from.push_back(*next);
    }
  }
  if (std::find(from.begin(), from.end(), *goal_region) != from.end()) return std::nullopt;
  if (from.empty()) return std::optional<GridCell>{};

  // Rings of coarse cells around the goal; the first ring holding a cell of
  // the start's regions, and the next, give the candidates.
  const Vec3d goal = cell_centre(t, kFineN);
  const GridCell goal_coarse = cell_of_point(goal, kCoarseN);
  const core::TangentFrame frame = core::tangent_frame(cell_centre(goal_coarse, kCoarseN));
  constexpr std::uint32_t kBlock = kFineN / kCoarseN;
  CellSet seen;
  std::optional<GridCell> best;
  double best_angle = 0.0;
  int last_ring = kNearestRings;
  for (int ring = 0; ring <= last_ring; ++ring) {
    const int samples = ring == 0 ? 1 : 8 * ring;
    for (int k = 0; k < samples; ++k) {
      const GridCell coarse = ring == 0 ? goal_coarse
                                        : cell_of_point(offset_point(cell_centre(goal_coarse, kCoarseN), frame,
                                                                     ring * (kHalfPi / kCoarseN), 2.0 * kPi * k / samples),
                                                        kCoarseN);
      if (!seen.insert(pack_cell(coarse)).second) continue;
      const BlockComponents block = block_components(*regions, coarse);
      for (std::uint32_t y = 0; y < kBlock; ++y) {
        for (std::uint32_t x = 0; x < kBlock; ++x) {
          const auto local = block.component(x, y);
          if (!local || std::find(from.begin(), from.end(), component_region(*regions, coarse, *local)) == from.end())
            continue;
          const GridCell cell{coarse.i * kBlock + x, coarse.j * kBlock + y, coarse.face};
          const double angle = angle_between(cell_centre(cell, kFineN), goal);
          if (!best || angle < best_angle) {
            best = cell;
            best_angle = angle;
          }
        }
      }
    }
    if (best && last_ring == kNearestRings) last_ring = std::min(ring + 1, kNearestRings);
  }
  return best;
}

}  // namespace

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

  // A goal that no walk reaches is answered from the regions, not by
  // searching all the start can reach: the path goes to the reachable cell
  // closest to the goal instead (or nowhere, when there is none near).
  if (const auto unreachable = unreachable_from(nav, s, t)) {
    if (!*unreachable) return Path{start};
    const GridCell nearest = **unreachable;
    if (nearest == s) return Path{start};
    return route(nav, start, s, cell_centre(nearest, kFineN), nearest);
  }
  return route(nav, start, s, goal, t);
}

}  // namespace quarn::server::nav
