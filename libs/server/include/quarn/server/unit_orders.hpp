#pragma once
// Orders, wake-ups and the path index of units: what a player's order does
// to a unit, how a unit is told to come back to its job at a game time, and
// which units' paths cross a coarse cell. All run with the world lock held
// by the caller and keep the unit tables consistent.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "quarn/protocol/records.hpp"
#include "quarn/server/world_state.hpp"

namespace quarn::server {

// Gives a villager of the sender an order: a fresh job, queued wake-ups made
// stale, goods in hand dropped, woken at `now`. A Work order takes the lowest
// free worker slot of a complete building of the sender (the slot the client
// sent is ignored). None, and nothing changed, when refused.
std::optional<protocol::UnitRecord> order_unit(WorldState& world, std::uint64_t unit, const PlayerId& sender,
                                               protocol::UnitOrder order, double now);
// The same order for each listed unit, in list order (each id once: the
// caller drops repeats); the records of those that took it. A Work order's
// slots are found once for the whole list.
std::vector<protocol::UnitRecord> order_units(WorldState& world, std::span<const std::uint64_t> units,
                                              const PlayerId& sender, const protocol::UnitOrder& order, double now);

// Stops a unit of the sender: its claim released, its wake-ups made stale,
// its job removed, its task, goods and activity cleared. Its walk goes on.
std::optional<protocol::UnitRecord> stop_unit(WorldState& world, std::uint64_t unit, const PlayerId& sender);

// After a load: every unit with a task whose job the save did not keep (an
// older save) gets a fresh one and wakes at `now`.
void resume_unit_jobs(WorldState& world, double now);

void bump_unit_generation(WorldState& world, std::uint64_t unit);
// The unit's wake-up generation (0 when it has none recorded).
std::uint64_t unit_generation(const WorldState& world, std::uint64_t unit);
void schedule_unit_wakeup(WorldState& world, std::uint64_t unit, double time);
// The next due wake-up whose generation is current and whose unit has a job;
// stale entries on the way are dropped.
std::optional<WakeEntry> pop_due_wakeup(WorldState& world, double now);
// The next `max` such wake-ups (fewer when fewer are due), in popping order.
std::vector<WakeEntry> pop_due_wakeups(WorldState& world, double now, std::size_t max);
void release_unit_claim(WorldState& world, std::uint64_t unit);

// Coarse cells (512 per face edge) a path crosses, ascending, each once;
// empty for fewer than two points.
std::vector<std::uint64_t> cells_along_path(std::span<const Vec3d> points);
void record_unit_path(WorldState& world, std::uint64_t unit, const Vec3d& goal, std::vector<std::uint64_t> cells);
void forget_unit_path_cells(WorldState& world, std::uint64_t unit);

// Length of a polyline in planet units (0 below two points).
double path_length(std::span<const Vec3d> points);

// Marks the file that keeps the unit: its home settlement's, or the travellers'.
void mark_unit_for_saving(WorldState& world, std::uint64_t unit);
void mark_units_for_saving(WorldState& world, std::span<const std::uint64_t> units);

// Felled trees that have not grown back at `now` (+inf never does).
std::vector<std::uint64_t> felled_trees_not_regrown(const WorldState& world, double now);
bool felled_tree_standing_again(double felled_at, double now);
// Adds a felled tree to the world's index by grid cell, and to the trees the
// next view sweep looks at for the clients whose view stayed.
void index_felled_tree(WorldState& world, std::uint64_t tree, const Vec3d& position);

}  // namespace quarn::server
