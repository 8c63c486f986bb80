#pragma once
// Trees as an overlay on the generated forest: a tree (a fine cell id) stands
// until it is felled; the felled-tree table remembers when, and +inf marks a
// tree gone for good. Felled trees grow back after the balance's days unless
// their ground was built over or lies near a Town Hall. World lock held by
// every caller.

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "quarn/server/nav/nav_context.hpp"
#include "quarn/server/world_state.hpp"

namespace quarn::server {

// Records the tree as felled at `time` (a tree gone for good stays so); a
// newly felled tree enters the cell index.
void fell_tree(WorldState& world, std::uint64_t tree, double time);
// Trees of the generated forest within `radius` planet units of the centre,
// nearest first, felled or not: none on a planet without terrain. No world lock needed.
std::vector<std::pair<std::uint64_t, Vec3d>> trees_around(const nav::NavContext& nav, const Vec3d& centre,
                                                          std::uint64_t seed, double radius);
// Not felled, or grown back by `now`.
bool tree_standing(const WorldState& world, std::uint64_t tree, double now);
// Whether the claim table gives the tree to nobody or to this unit.
bool tree_free_for(const WorldState& world, std::uint64_t tree, std::uint64_t unit);

// Trees decided by one call of regrow_trees at most (one world tick's share:
// some 60k every 30 ticks); a larger burst is spread over the next calls,
// oldest first.
inline constexpr std::size_t kMaxRegrowthsPerStep = 2048;

// The felled trees due to grow back at `now`, up to kMaxRegrowthsPerStep of
// them, felled earliest first: built-over ground or a Town Hall within 40
// units makes them gone for good, the others leave the table and are returned
// in the order decided.
std::vector<std::uint64_t> regrow_trees(WorldState& world, const nav::NavContext& nav, double now);
// Regrown trees to the clients that see them, in batches of 4000.
void send_regrown_trees(WorldState& world, const std::vector<std::uint64_t>& trees);

}  // namespace quarn::server
