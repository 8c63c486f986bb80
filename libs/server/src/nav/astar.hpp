#pragma once
// The A* shared by every grid level: 8-neighbourhood on the cube sphere,
// costs and heuristic as great-circle angles between cell centres, no corner
// cutting, an expansion cap, and the best partial path when the goal is not
// reached. Private to the navigation module.

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <queue>
#include <unordered_map>
#include <vector>

#include "quarn/server/nav/grid_geometry.hpp"
#include "quarn/server/nav/nav_context.hpp"
#include "quarn/server/nav/path_search.hpp"

namespace quarn::server::nav {

inline constexpr std::uint64_t kMaxExpansions = 1'600'000;

// passable(GridCell) -> bool decides whether a cell may be entered;
// allowed(GridCell) -> bool further confines the cells entered (a corridor);
// diagonal corner checks use `passable` only.
template <typename Passable, typename Allowed>
GridPath astar(const GridCell& start, const GridCell& goal, std::uint32_t n, Passable&& passable, Allowed&& allowed,
               std::uint64_t max_expansions = kMaxExpansions) {
  struct Node {
    double g;
    std::uint64_t parent;
    bool has_parent;
  };
  struct Entry {
    double f;
    GridCell cell;
    bool operator<(const Entry& o) const { return f > o.f; }  // min-heap
  };
  const Vec3d goal_centre = cell_centre(goal, n);
  auto h = [&](const Vec3d& centre) { return angle_between(centre, goal_centre); };

  std::unordered_map<std::uint64_t, Node, CellIdHash> nodes;
  nodes.reserve(1024);
  std::priority_queue<Entry> open;
  const double h_start = h(cell_centre(start, n));
  nodes[pack_cell(start)] = {0.0, 0, false};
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
    if (expansions >= max_expansions) break;
    ++expansions;
    const auto cur_it = nodes.find(pack_cell(cur));
    if (cur_it == nodes.end()) throw std::logic_error("nav: cella senza costo");  // every pushed cell has one
    const double g_cur = cur_it->second.g;
    const Vec3d p = cell_centre(cur, n);
    const auto nbrs = cell_neighbours(cur, n);
    bool pass[8];
    for (int k = 0; k < 8; ++k) pass[k] = nbrs[k].valid && passable(nbrs[k].cell);
    for (int k = 0; k < 8; ++k) {
      if (!pass[k]) continue;
      const GridCell& nb = nbrs[k].cell;
      if (!allowed(nb)) continue;
      if (k % 2 == 1 && !(pass[k - 1] && pass[(k + 1) % 8])) continue;
      const Vec3d c = cell_centre(nb, n);
      const double g_new = g_cur + angle_between(p, c);
      const std::uint64_t id = pack_cell(nb);
      const auto it = nodes.find(id);
      if (it != nodes.end() && g_new >= it->second.g - 1e-12) continue;
      nodes[id] = {g_new, pack_cell(cur), true};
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
    const Node& node = nodes.at(pack_cell(at));
    if (!node.has_parent) break;
    at = unpack_cell(node.parent);
  }
  std::reverse(out.cells.begin(), out.cells.end());
  return out;
}

}  // namespace quarn::server::nav
