#pragma once
// The A* shared by every grid level: 8-neighbourhood on the cube sphere
// (integer steps inside a face, across an edge onto the adjacent face), costs
// and heuristic as great-circle angles between cell centres (from their
// chords), no corner cutting, an expansion cap, and the best partial path
// when the goal is not reached. Costs and parents live in one flat
// open-addressing table, kept with the open list's storage from one search
// to the next on each thread. Private to the navigation module.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <vector>

#include "quarn/server/nav/grid_geometry.hpp"
#include "quarn/server/nav/nav_context.hpp"
#include "quarn/server/nav/path_search.hpp"

namespace quarn::server::nav {

inline constexpr std::uint64_t kMaxExpansions = 1'600'000;

// The great-circle angle between two unit vectors from their chord c:
// 2 asin(c / 2). Below 1/64 (every step, and a heuristic near its goal) its
// series to c^7, whose first term left out is under 1e-18 of the sum; that is
// exact to rounding, unlike an arccosine of the dot product, whose rounding
// near 1 is about 1e-8 radians, and costs no library call.
inline double arc_of_chord(double c) {
  if (c < 1.0 / 64.0) {
    const double c2 = c * c;
    return c * (1.0 + c2 * (1.0 / 24.0 + c2 * (3.0 / 640.0 + c2 * (5.0 / 7168.0))));
  }
  return 2.0 * std::asin(std::min(0.5 * c, 1.0));
}

// Cost and parent per packed cell id, in one array probed linearly. Cell ids
// use bits 0-55 only; the top byte of a slot's key holds the number of the
// search that filled it, so that the next search starts on the same array
// without clearing it (slots of earlier searches count as empty).
class SearchNodes {
 public:
  struct Node {
    std::uint64_t key = 0;  // id | search << 56; a search numbered 0 never runs
    double g = 0.0;
    std::uint64_t parent = kNoParent;
    Vec3d centre{0.0};  // the cell's centre and heuristic, fixed for the search
    double h = 0.0;
  };
  static constexpr std::uint64_t kNoParent = ~std::uint64_t{0};

  SearchNodes() : slots_(kFirstSlots), shift_(64 - kFirstShift) {}

  // Forgets every node: a table grown past kKeptSlots is given back.
  void reset() {
    used_ = 0;
    if (slots_.size() > kKeptSlots) {
      std::vector<Node>(kFirstSlots).swap(slots_);
      shift_ = 64 - kFirstShift;
      search_ = 1;
      return;
    }
    if (++search_ == 256) {
      std::fill(slots_.begin(), slots_.end(), Node{});
      search_ = 1;
    }
  }

  Node* find(std::uint64_t id) {
    const std::uint64_t key = id | tag();
    for (std::size_t k = slot_of(id);; k = (k + 1) & mask()) {
      if (slots_[k].key == key) return &slots_[k];
      if ((slots_[k].key >> 56) != search_) return nullptr;
    }
  }
  // The node of `id`, made (with no cost yet) when missing.
  Node& get(std::uint64_t id) {
    if ((used_ + 1) * 2 > slots_.size()) grow();
    const std::uint64_t key = id | tag();
    for (std::size_t k = slot_of(id);; k = (k + 1) & mask()) {
      if (slots_[k].key == key) return slots_[k];
      if ((slots_[k].key >> 56) != search_) {
        ++used_;
        slots_[k] = Node{};
        slots_[k].key = key;
        return slots_[k];
      }
    }
  }

 private:
  static constexpr unsigned kFirstShift = 10;
  static constexpr std::size_t kFirstSlots = std::size_t{1} << kFirstShift;
  static constexpr std::size_t kKeptSlots = std::size_t{1} << 15;  // 1.8 MB
  static constexpr std::uint64_t kIdMask = (std::uint64_t{1} << 56) - 1;
  std::uint64_t tag() const { return std::uint64_t{search_} << 56; }
  std::size_t mask() const { return slots_.size() - 1; }
  std::size_t slot_of(std::uint64_t id) const { return static_cast<std::size_t>((id * 0x9E3779B97F4A7C15ULL) >> shift_); }
  void grow() {
    std::vector<Node> old(slots_.size() * 2);
    old.swap(slots_);
    --shift_;
    used_ = 0;
    for (const Node& n : old) {
      if ((n.key >> 56) != search_) continue;
      get(n.key & kIdMask) = n;
    }
  }
  std::vector<Node> slots_;
  unsigned shift_;
  std::size_t used_ = 0;
  std::uint32_t search_ = 1;
};

// What a search keeps between its runs on one thread: the node table and the
// open list's storage (given back above kKeptOpen entries).
struct SearchScratch {
  struct Open {
    double f;
    std::uint64_t id;  // the packed cell: 16-byte entries move faster through the heap
    bool operator<(const Open& o) const { return f > o.f; }  // min-heap
  };
  static constexpr std::size_t kKeptOpen = std::size_t{1} << 16;
  SearchNodes nodes;
  std::vector<Open> open;
  bool busy = false;
};

// passable(GridCell) -> bool decides whether a cell may be entered;
// allowed(GridCell) -> bool further confines the cells entered (a corridor);
// diagonal corner checks use `passable` only.
template <typename Passable, typename Allowed>
GridPath astar(const GridCell& start, const GridCell& goal, std::uint32_t n, Passable&& passable, Allowed&& allowed,
               std::uint64_t max_expansions = kMaxExpansions) {
  // A cell's centre and heuristic are computed when it is first reached and
  // kept in its node: every later neighbour of it reads them back.
  const Vec3d goal_centre = cell_centre(goal, n);
  auto h = [&](const Vec3d& centre) { return arc_of_chord(core::length3(centre - goal_centre)); };

  // The thread's scratch, or a fresh one for a search inside a search.
  thread_local SearchScratch thread_scratch;
  std::optional<SearchScratch> own;
  SearchScratch& scratch = thread_scratch.busy ? own.emplace() : thread_scratch;
  scratch.busy = true;
  struct Release {
    SearchScratch& s;
    ~Release() {
      s.busy = false;
      s.open.clear();
      if (s.open.capacity() > SearchScratch::kKeptOpen) std::vector<SearchScratch::Open>().swap(s.open);
    }
  } release{scratch};
  SearchNodes& nodes = scratch.nodes;
  nodes.reset();
  // A binary heap driven as std::priority_queue drives it (same order of pops).
  std::vector<SearchScratch::Open>& open = scratch.open;
  open.clear();
  auto push = [&open](double f, std::uint64_t id) {
    open.push_back({f, id});
    std::push_heap(open.begin(), open.end(), std::less<SearchScratch::Open>());
  };
  SearchNodes::Node& start_node = nodes.get(pack_cell(start));
  start_node.g = 0.0;
  start_node.centre = cell_centre(start, n);
  start_node.h = h(start_node.centre);
  const double h_start = start_node.h;
  const std::uint64_t goal_id = pack_cell(goal);
  push(h_start, pack_cell(start));
  GridCell best = start;
  double best_h = h_start;
  std::uint64_t expansions = 0;
  bool reached = false;

  while (!open.empty()) {
    const auto [f_cur, cur_id] = open.front();
    std::pop_heap(open.begin(), open.end(), std::less<SearchScratch::Open>());
    open.pop_back();
    if (cur_id == goal_id) {
      reached = true;
      break;
    }
    if (expansions >= max_expansions) break;
    ++expansions;
    const SearchNodes::Node* cur_node = nodes.find(cur_id);
    if (cur_node == nullptr) throw std::logic_error("nav: cella senza costo");  // every pushed cell has one
    const double g_cur = cur_node->g;
    // A stale entry (pushed before the cell's cost fell) is expanded after
    // the entry of its current cost, with the same cost: every neighbour
    // already holds what this expansion could give it, so it changes nothing
    // and its neighbours are not looked at again. It still counts.
    if (f_cur > g_cur + cur_node->h) continue;
    const GridCell cur = unpack_cell(cur_id);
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
      const double g_new = g_cur + arc_of_chord(core::length3(c - p));
      if (known != nullptr && g_new >= known->g - 1e-12) continue;
      const double hn = known != nullptr ? known->h : h(c);
      SearchNodes::Node& node = nodes.get(id);
      node.g = g_new;
      node.parent = cur_id;
      node.centre = c;
      node.h = hn;
      if (hn < best_h) {
        best_h = hn;
        best = nb;
      }
      push(g_new + hn, id);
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
