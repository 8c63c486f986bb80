#pragma once
// The A* shared by every grid level: 8-neighbourhood on the cube sphere
// (integer steps inside a face, across an edge onto the adjacent face), costs
// and heuristic as great-circle angles between cell centres, no corner
// cutting, an expansion cap, and the best partial path when the goal is not
// reached. Costs and parents live in one flat open-addressing table. Private
// to the navigation module.

#include <algorithm>
#include <cstdint>
#include <queue>
#include <stdexcept>
#include <vector>

#include "quarn/server/nav/grid_geometry.hpp"
#include "quarn/server/nav/nav_context.hpp"
#include "quarn/server/nav/path_search.hpp"

namespace quarn::server::nav {

inline constexpr std::uint64_t kMaxExpansions = 1'600'000;

// Cost and parent per packed cell id, in one array probed linearly. Cell ids
// never use bit 63, which marks a used slot.
class SearchNodes {
 public:
  struct Node {
    std::uint64_t key = 0;  // id | kUsed, 0 when the slot is empty
    double g = 0.0;
    std::uint64_t parent = kNoParent;
    Vec3d centre{0.0};  // the cell's centre and heuristic, fixed for the search
    double h = 0.0;
  };
  static constexpr std::uint64_t kNoParent = ~std::uint64_t{0};

  SearchNodes() : slots_(1024), shift_(64 - 10) {}

  Node* find(std::uint64_t id) {
    for (std::size_t k = slot_of(id);; k = (k + 1) & mask()) {
      if (slots_[k].key == (id | kUsed)) return &slots_[k];
      if (slots_[k].key == 0) return nullptr;
    }
  }
  // The node of `id`, made (with no cost yet) when missing.
  Node& get(std::uint64_t id) {
    if ((used_ + 1) * 2 > slots_.size()) grow();
    for (std::size_t k = slot_of(id);; k = (k + 1) & mask()) {
      if (slots_[k].key == (id | kUsed)) return slots_[k];
      if (slots_[k].key == 0) {
        ++used_;
        slots_[k].key = id | kUsed;
        return slots_[k];
      }
    }
  }

 private:
  static constexpr std::uint64_t kUsed = std::uint64_t{1} << 63;
  std::size_t mask() const { return slots_.size() - 1; }
  std::size_t slot_of(std::uint64_t id) const { return static_cast<std::size_t>((id * 0x9E3779B97F4A7C15ULL) >> shift_); }
  void grow() {
    std::vector<Node> old(slots_.size() * 2);
    old.swap(slots_);
    --shift_;
    used_ = 0;
    for (const Node& n : old) {
      if (n.key == 0) continue;
      get(n.key & ~kUsed) = n;
    }
  }
  std::vector<Node> slots_;
  unsigned shift_;
  std::size_t used_ = 0;
};

// passable(GridCell) -> bool decides whether a cell may be entered;
// allowed(GridCell) -> bool further confines the cells entered (a corridor);
// diagonal corner checks use `passable` only.
template <typename Passable, typename Allowed>
GridPath astar(const GridCell& start, const GridCell& goal, std::uint32_t n, Passable&& passable, Allowed&& allowed,
               std::uint64_t max_expansions = kMaxExpansions) {
  struct Entry {
    double f;
    GridCell cell;
    bool operator<(const Entry& o) const { return f > o.f; }  // min-heap
  };
  // A cell's centre and heuristic are computed when it is first reached and
  // kept in its node: every later neighbour of it reads them back.
  const Vec3d goal_centre = cell_centre(goal, n);
  auto h = [&](const Vec3d& centre) { return angle_between(centre, goal_centre); };

  SearchNodes nodes;
  std::priority_queue<Entry> open;
  SearchNodes::Node& start_node = nodes.get(pack_cell(start));
  start_node.g = 0.0;
  start_node.centre = cell_centre(start, n);
  start_node.h = h(start_node.centre);
  const double h_start = start_node.h;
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
    const SearchNodes::Node* cur_node = nodes.find(pack_cell(cur));
    if (cur_node == nullptr) throw std::logic_error("nav: cella senza costo");  // every pushed cell has one
    const double g_cur = cur_node->g;
    const Vec3d p = cur_node->centre;
    const auto nbrs = cell_neighbours(cur, n);
    bool pass[8];
    for (int k = 0; k < 8; ++k) pass[k] = nbrs[k].valid && passable(nbrs[k].cell);
    for (int k = 0; k < 8; ++k) {
      if (!pass[k]) continue;
      const GridCell& nb = nbrs[k].cell;
      if (!allowed(nb)) continue;
      if (k % 2 == 1 && !(pass[k - 1] && pass[(k + 1) % 8])) continue;
      const std::uint64_t id = pack_cell(nb);
      const SearchNodes::Node* known = nodes.find(id);
      const Vec3d c = known != nullptr ? known->centre : cell_centre(nb, n);
      // A step is longer than its chord (the angle's rounding is below 1e-7
      // of it): a cell that the chord cannot improve needs no arccosine.
      if (known != nullptr && g_cur + 0.99 * core::length3(c - p) >= known->g - 1e-12) continue;
      const double g_new = g_cur + angle_between(p, c);
      if (known != nullptr && g_new >= known->g - 1e-12) continue;
      const double hn = known != nullptr ? known->h : h(c);
      SearchNodes::Node& node = nodes.get(id);
      node.g = g_new;
      node.parent = pack_cell(cur);
      node.centre = c;
      node.h = hn;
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
    const SearchNodes::Node* node = nodes.find(pack_cell(at));
    if (node == nullptr || node->parent == SearchNodes::kNoParent) break;
    at = unpack_cell(node->parent);
  }
  std::reverse(out.cells.begin(), out.cells.end());
  return out;
}

}  // namespace quarn::server::nav
