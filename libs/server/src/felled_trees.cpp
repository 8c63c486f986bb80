#include "quarn/server/felled_trees.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "quarn/core/cube.hpp"
#include "quarn/protocol/batching.hpp"
#include "quarn/protocol/view_rules.hpp"
#include "quarn/server/nav/spots.hpp"
#include "quarn/server/nav/tree_placement.hpp"
#include "quarn/server/nav/walkability.hpp"
#include "quarn/server/outbox.hpp"
#include "quarn/server/unit_orders.hpp"
#include "quarn/server/view_updates.hpp"
#include "quarn/server/world_geometry.hpp"

namespace quarn::server {
namespace {

constexpr double kHallClearance = 40.0;
constexpr double kForever = std::numeric_limits<double>::infinity();
// Building-grid cells (626 per face edge, at least 22 planet units wide) that
// a 40-unit disc can reach from its own cell, in each direction.
constexpr std::uint32_t kGridReach = 2;
constexpr std::uint32_t kGridN = 626;

bool hall_within(const WorldState& world, std::uint64_t id, const Vec3d& p) {
  const auto b = world.buildings.find(id);
  return b != world.buildings.end() && b->second.kind == protocol::BuildingKind::TownHall &&
         surface_distance(b->second.at, p) <= kHallClearance;
}

// Whether a Town Hall stands within 40 units of p. Away from the face edges
// the 5 x 5 grid cells around p's cell hold every building that close; near
// an edge the lattice of `buildings_within_radius` crosses onto the next face.
bool town_hall_near(const WorldState& world, const Vec3d& p) {
  const nav::GridCell c = nav::unpack_cell(grid626_cell(p));
  if (c.i >= kGridReach && c.j >= kGridReach && c.i + kGridReach < kGridN && c.j + kGridReach < kGridN) {
    for (std::uint32_t i = c.i - kGridReach; i <= c.i + kGridReach; ++i) {
      for (std::uint32_t j = c.j - kGridReach; j <= c.j + kGridReach; ++j) {
        const auto cell = world.building_grid.find(nav::pack_cell({i, j, c.face}));
        if (cell == world.building_grid.end()) continue;
        for (const std::uint64_t id : cell->second) {
          if (hall_within(world, id, p)) return true;
        }
      }
    }
    return false;
  }
  const auto ids = nav::buildings_within_radius(world.building_grid, p, kHallClearance);
  return std::any_of(ids.begin(), ids.end(), [&](std::uint64_t id) { return hall_within(world, id, p); });
}

}  // namespace

std::vector<std::pair<std::uint64_t, Vec3d>> trees_around(const nav::NavContext& nav, const Vec3d& centre,
                                                          std::uint64_t seed, double radius) {
  if (!nav.atlas && !nav::tree_index_ready(nav)) return {};
  return nav::trees_near(nav, centre, {}, seed, radius);
}

void fell_tree(WorldState& world, std::uint64_t tree, double time) {
  auto [it, fresh] = world.felled_trees.try_emplace(tree, time);
  if (!fresh) {
    if (std::isinf(it->second)) return;
    it->second = time;
  } else if (const auto at = core::cell_center_dir(tree)) {
    index_felled_tree(world, tree, *at);
  }
  if (std::isfinite(time)) {
    world.regrow_queue.emplace_back(time, tree);
    std::push_heap(world.regrow_queue.begin(), world.regrow_queue.end(), std::greater<>());
  }
}

bool tree_standing(const WorldState& world, std::uint64_t tree, double now) {
  const auto it = world.felled_trees.find(tree);
  return it == world.felled_trees.end() || felled_tree_standing_again(it->second, now);
}

bool tree_free_for(const WorldState& world, std::uint64_t tree, std::uint64_t unit) {
  const auto it = world.claims.find(tree);
  return it == world.claims.end() || it->second == unit;
}

std::vector<std::uint64_t> regrow_trees(WorldState& world, const nav::NavContext& nav, double now) {
  // Oldest first: a tree felled later is due later whatever the regrowth
  // time. At most kMaxRegrowthsPerStep a call; the rest wait for the next.
  std::vector<std::uint64_t> due;
  auto& queue = world.regrow_queue;
  while (due.size() < kMaxRegrowthsPerStep && !queue.empty() && felled_tree_standing_again(queue.front().first, now)) {
    const auto [time, tree] = queue.front();
    std::pop_heap(queue.begin(), queue.end(), std::greater<>());
    queue.pop_back();
    // A tree felled again since (or gone for good) has its newer entry, or none.
    if (const auto it = world.felled_trees.find(tree); it != world.felled_trees.end() && it->second == time)
      due.push_back(tree);
  }
  std::vector<std::uint64_t> regrown;
  for (const std::uint64_t tree : due) {
    const auto p = core::cell_center_dir(tree);
    const bool built_over = p && nav::point_blocked(nav, *p);
    if (built_over || (p && town_hall_near(world, *p))) {
      // Gone for good: the save must keep that too.
      world.felled_trees.at(tree) = kForever;
      world.overlays_dirty = true;
      continue;
    }
    world.felled_trees.erase(tree);
    if (p) {
      if (const auto cell = world.felled_tree_cells.find(grid626_cell(*p)); cell != world.felled_tree_cells.end()) {
        auto& ids = cell->second;
        ids.erase(std::remove(ids.begin(), ids.end(), tree), ids.end());
        if (ids.empty()) world.felled_tree_cells.erase(cell);
      }
    }
    regrown.push_back(tree);
  }
  return regrown;
}

void send_regrown_trees(WorldState& world, const std::vector<std::uint64_t>& trees) {
  if (trees.empty()) return;
  std::vector<std::pair<std::uint64_t, Vec3d>> placed;
  placed.reserve(trees.size());
  for (const std::uint64_t id : trees) {
    if (const auto at = core::cell_center_dir(id)) placed.emplace_back(id, *at);
  }
  for (auto& [player, c] : world.clients) {
    // A tree that grew back can be felled again and announced anew.
    for (const std::uint64_t id : trees) c.known_felled_trees.erase(id);
    if (c.sender.closing()) continue;
    std::vector<std::uint64_t> sent;
    for (const auto& [id, at] : placed) {
      if (visible_to_client(c, at)) sent.push_back(id);
    }
    if (!sent.empty())
      send_all(c.sender, protocol::batch_messages<protocol::ServerMsg::TreesRegrown>(std::move(sent), protocol::kTreeBatch));
  }
}

}  // namespace quarn::server
