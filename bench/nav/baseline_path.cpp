// find_path of commit 7855c4d (see baseline.hpp).

#include <algorithm>
#include <cmath>
#include <queue>
#include <stdexcept>
#include <unordered_map>

#include "baseline.hpp"
#include "quarn/server/nav/walkability.hpp"

namespace quarn::bench::baseline {
namespace {

namespace nav = server::nav;
using core::Vec3d;
using nav::CellSet;
using nav::GridCell;
using nav::GridPath;
using nav::Path;

GridCell cell_of(const Vec3d& p, std::uint32_t n) { return nav::unpack_cell(cell_id_atan(p, n)); }
Vec3d centre_of(const GridCell& c, std::uint32_t n) { return *core::face_uv_to_dir(c.face, (c.i + 0.5) / n, (c.j + 0.5) / n); }
Vec3d offset_point(const Vec3d& c, const core::TangentFrame& f, double d, double theta) {
  return core::normalize_or_zero(c + d * (std::cos(theta) * f.t1 + std::sin(theta) * f.t2));
}

struct Neighbour {
  bool valid;
  GridCell cell;
};
// Steps from the cell's centre in eight directions, 45 degrees apart, and looks up where each
// lands, so crossing a face edge needs no special case. Even k are the straight steps and odd k
// the diagonals, an order astar relies on. The lengths slightly exceed 1 and the square root of 2
// cells; a step that still ends in the same cell is marked invalid.
std::array<Neighbour, 8> neighbours(const GridCell& c, std::uint32_t n) {
  const Vec3d centre = centre_of(c, n);
  const core::TangentFrame f = core::tangent_frame(centre);
  const double cell = nav::kHalfPi / n;
  std::array<Neighbour, 8> out;
  for (int k = 0; k < 8; ++k) {
    const double step = (k % 2 == 0 ? 1.05 : 1.45) * cell;
    const GridCell g = cell_of(offset_point(centre, f, step, k * (nav::kPi / 4)), n);
    out[k] = {!(g == c), g};
  }
  return out;
}

// A larger cell counts as clear when five fine cells are walkable: the one at its centre and those
// 0.35 of a cell away along both axes.
bool clear_cell(const nav::WalkView& view, const GridCell& cell, std::uint32_t n) {
  const Vec3d c = centre_of(cell, n);
  if (!nav::snapshot_cell_walkable(view, cell_of(c, nav::kFineN))) return false;
  const core::TangentFrame f = core::tangent_frame(c);
  const double d = 0.35 * nav::kHalfPi / n;
  for (const Vec3d& axis : {f.t1, -f.t1, f.t2, -f.t2})
    if (!nav::snapshot_cell_walkable(view, cell_of(core::normalize_or_zero(c + d * axis), nav::kFineN))) return false;
  return true;
}

// A* with great-circle angles both as step cost and as estimate, so the estimate does not exceed
// the remaining cost. If the goal is not reached, the path leads to the cell found closest to it.
template <typename Passable, typename Allowed>
GridPath astar(const GridCell& start, const GridCell& goal, std::uint32_t n, Passable&& passable, Allowed&& allowed) {
  struct Node {
    double g;
    std::uint64_t parent;
    bool has_parent;
  };
  struct Entry {
    double f;
    GridCell cell;
    // Reversed on purpose: priority_queue puts the largest element on top, and the search needs
    // the smallest f.
    bool operator<(const Entry& o) const { return f > o.f; }
  };
  const Vec3d goal_centre = centre_of(goal, n);
  auto h = [&](const Vec3d& centre) { return core::angle_between(centre, goal_centre); };
  std::unordered_map<std::uint64_t, Node, nav::CellIdHash> nodes;
  nodes.reserve(1024);
  std::priority_queue<Entry> open;
  const double h_start = h(centre_of(start, n));
  nodes[nav::pack_cell(start)] = {0.0, 0, false};
  open.push({h_start, start});
  GridCell best = start;
  double best_h = h_start;
  std::uint64_t expansions = 0;
  bool reached = false;
  while (!open.empty()) {
    const GridCell cur = open.top().cell;
    open.pop();
    if (cur == goal) {
      reached = true;
      break;
    }
    // Bounds the work when the goal is unreachable or very far; the search then ends with the best
    // partial path.
    if (expansions >= 1'600'000) break;
    ++expansions;
    const auto cur_it = nodes.find(nav::pack_cell(cur));
    if (cur_it == nodes.end()) throw std::logic_error("cell without a cost");
    // A cell may be queued several times. Its cost is read from the map rather than the entry, so
    // an outdated entry still expands with the best cost known.
    const double g_cur = cur_it->second.g;
    const Vec3d p = centre_of(cur, n);
    const auto nbrs = neighbours(cur, n);
    bool pass[8];
    for (int k = 0; k < 8; ++k) pass[k] = nbrs[k].valid && passable(nbrs[k].cell);
    for (int k = 0; k < 8; ++k) {
      if (!pass[k]) continue;
      const GridCell& nb = nbrs[k].cell;
      if (!allowed(nb)) continue;
      // A diagonal needs both straight neighbours beside it passable, so a path cannot slip
      // between two blocked corners; for k = 7 these are 6 and 0. All eight are tested beforehand
      // for this, and the corridor plays no part in it.
      if (k % 2 == 1 && !(pass[k - 1] && pass[(k + 1) % 8])) continue;
      const Vec3d c = centre_of(nb, n);
      const double g_new = g_cur + core::angle_between(p, c);
      const std::uint64_t id = nav::pack_cell(nb);
      const auto it = nodes.find(id);
      // The tolerance keeps gains of rounding size from queueing a cell again. It also protects
      // the start, whose cost of 0 cannot be beaten, so the walk back along the parents ends
      // there.
      if (it != nodes.end() && g_new >= it->second.g - 1e-12) continue;
      nodes[id] = {g_new, nav::pack_cell(cur), true};
      const double hn = h(c);
      if (hn < best_h) {
        best_h = hn;
        best = nb;
      }
      open.push({g_new + hn, nb});
    }
  }
  GridPath out;
  out.reached = reached;
  GridCell at = reached ? goal : best;
  for (;;) {
    out.cells.push_back(at);
    const Node& node = nodes.at(nav::pack_cell(at));
    if (!node.has_parent) break;
    at = nav::unpack_cell(node.parent);
  }
  std::reverse(out.cells.begin(), out.cells.end());
  return out;
}

GridPath grid_search(const nav::NavContext& ctx, const GridCell& start, const GridCell& goal, std::uint32_t n,
                     bool five_point, const CellSet* corridor) {
  const nav::WalkView view = nav::walk_view(ctx);
  std::unordered_map<std::uint64_t, bool, nav::CellIdHash> clear;
  auto passable = [&](const GridCell& c) {
    if (!five_point) return nav::snapshot_cell_walkable(view, c);
    // A cell can be asked about from several neighbours, so the five-point test is run once and
    // remembered.
    const auto [it, fresh] = clear.try_emplace(nav::pack_cell(c), false);
    if (fresh) it->second = clear_cell(view, c, n);
    return it->second;
  };
  // The corridor holds medium-grid ids, so indices are scaled down before the test. n must be a
  // multiple of kMediumN, and not smaller.
  const std::uint32_t to_medium = n / nav::kMediumN;
  auto allowed = [&](const GridCell& c) {
    return corridor == nullptr || corridor->contains(nav::pack_cell({c.i / to_medium, c.j / to_medium, c.face}));
  };
  return astar(start, goal, n, passable, allowed);
}

// Tries rings outwards with 8k points on ring k, 24 on the third, and returns the first hit. The
// starting cell itself is not guaranteed a test, so callers check it first.
template <typename Test>
std::optional<GridCell> ring_search(const Vec3d& c, std::uint32_t n, int rings, Test&& test) {
  const core::TangentFrame f = core::tangent_frame(c);
  for (int k = 1; k <= rings; ++k) {
    const double d = k * (nav::kHalfPi / n);
    const int count = 8 * k;
    for (int s = 0; s < count; ++s) {
      const GridCell g = cell_of(offset_point(c, f, d, 2.0 * nav::kPi * s / count), n);
      if (test(g)) return g;
    }
  }
  return std::nullopt;
}

bool segment_clear(const nav::WalkView& view, const Vec3d& a, const Vec3d& b) {
  const Vec3d na = core::normalize_or_zero(a), nb = core::normalize_or_zero(b);
  const double theta = core::angle_between(na, nb);
  // Samples lie at most a quarter of a fine cell apart (65536 against 16384 per face edge), ends
  // included.
  const long n = std::max(static_cast<long>(std::ceil(theta / (nav::kHalfPi / 65536.0))), 1L);
  for (long s = 0; s <= n; ++s) {
    const double t = static_cast<double>(s) / static_cast<double>(n);
    if (!nav::snapshot_cell_walkable(view, cell_of(na * (1.0 - t) + nb * t, nav::kFineN))) return false;
  }
  return true;
}

// From each kept point, jumps to the farthest of the next 48 that is in clear sight. A blocked
// candidate does not stop the scan, as a later one may be visible again. The default of a + 1
// guarantees progress even when none is clear.
Path smooth(const nav::NavContext& ctx, const Path& points) {
  if (points.size() < 3) return points;
  const nav::WalkView view = nav::walk_view(ctx);
  const std::size_t last = points.size() - 1;
  Path out{points.front()};
  std::size_t a = 0;
  while (a < last) {
    std::size_t next = a + 1;
    for (std::size_t k = a + 1; k <= std::min(a + std::size_t{48}, last); ++k)
      if (segment_clear(view, points[a], points[k])) next = k;
    out.push_back(points[next]);
    a = next;
  }
  return out;
}

// Widens the medium path by two cells to each side, using directions so that it continues across
// face edges.
CellSet corridor_around(const std::vector<GridCell>& medium_path) {
  CellSet corridor;
  for (const GridCell& m : medium_path) {
    const Vec3d c = centre_of(m, nav::kMediumN);
    const core::TangentFrame f = core::tangent_frame(c);
    for (int a = -2; a <= 2; ++a)
      for (int b = -2; b <= 2; ++b)
        corridor.insert(nav::pack_cell(
            cell_of(c + (static_cast<double>(a) * f.t1 + static_cast<double>(b) * f.t2) * (nav::kHalfPi / nav::kMediumN),
                    nav::kMediumN)));
  }
  return corridor;
}

}  // namespace

// Picks the grids by distance and smooths the result. It gives nullopt for a zero vector or when
// no walkable cell lies near the goal; an unreachable goal still yields a partial path.
std::optional<Path> old_find_path(const nav::NavContext& ctx, const Vec3d& start_in, const Vec3d& goal_in) {
  const Vec3d start = core::normalize_or_zero(start_in);
  Vec3d goal = core::normalize_or_zero(goal_in);
  if (start == Vec3d(0.0) || goal == Vec3d(0.0)) return std::nullopt;
  const GridCell s = cell_of(start, nav::kFineN);
  GridCell t = cell_of(goal, nav::kFineN);
  if (!nav::cell_walkable(ctx, t)) {
    const auto snapped = ring_search(centre_of(t, nav::kFineN), nav::kFineN, 48,
                                     [&](const GridCell& g) { return nav::cell_walkable(ctx, g); });
    if (!snapped) return std::nullopt;
    t = *snapped;
    goal = centre_of(t, nav::kFineN);
  }
  if (s == t) return Path{start, goal};
  const double d = core::angle_between(start, goal);
  // The limit equals 768 fine cells, and the one for the medium grid further down 128. If the
  // coarse grid is absent or finds no route, control falls through to the finer searches.
  if (d > 0.07363107781851078) {
    if (const auto coarse = ctx.coarse.get()) {
      auto snap = [&](const GridCell& c) -> std::optional<GridCell> {
        if (coarse->walkable(c)) return c;
        return ring_search(centre_of(c, nav::kCoarseN), nav::kCoarseN, 24,
                           [&](const GridCell& g) { return coarse->walkable(g); });
      };
      const auto a = snap(cell_of(start, nav::kCoarseN));
      const auto b = snap(cell_of(goal, nav::kCoarseN));
      if (a && b) {
        auto walkable = [&](const GridCell& c) { return coarse->walkable(c); };
        const GridPath cs = astar(*a, *b, nav::kCoarseN, walkable, [](const GridCell&) { return true; });
        if (cs.reached) {
          Path pts{start};
          // Starts at 1 because the exact start point replaces the centre of the first cell.
          for (std::size_t k = 1; k < cs.cells.size(); ++k) pts.push_back(centre_of(cs.cells[k], nav::kCoarseN));
          pts.push_back(goal);
          return smooth(ctx, pts);
        }
      }
    }
  }
  std::optional<GridPath> fine;
  if (d > 0.01227184630308513) {
    const GridPath medium =
        grid_search(ctx, cell_of(start, nav::kMediumN), cell_of(goal, nav::kMediumN), nav::kMediumN, true, nullptr);
    if (medium.reached) {
      const CellSet corridor = corridor_around(medium.cells);
      GridPath confined = grid_search(ctx, s, t, nav::kFineN, false, &corridor);
      // The corridor may cut off the only way through on the fine grid, so a failed confined
      // search is repeated without it.
      fine = confined.reached ? std::move(confined) : grid_search(ctx, s, t, nav::kFineN, false, nullptr);
    }
  }
  if (!fine) fine = grid_search(ctx, s, t, nav::kFineN, false, nullptr);
  Path pts{start};
  for (std::size_t k = 1; k < fine->cells.size(); ++k) pts.push_back(centre_of(fine->cells[k], nav::kFineN));
  // A partial path ends at the centre of the closest cell found; adding the goal would claim a
  // link that was not searched.
  if (fine->reached) pts.push_back(goal);
  return smooth(ctx, pts);
}

}  // namespace quarn::bench::baseline
