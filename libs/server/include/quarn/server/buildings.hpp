#pragma once
// Building records and the indexes that follow them: insertion with the
// building grid, view buckets and footprint cells, removal from every table,
// demolition by a player, and restoring the footprints of loaded buildings.

#include <cstdint>
#include <optional>
#include <vector>

#include "quarn/protocol/records.hpp"
#include "quarn/server/nav/nav_context.hpp"
#include "quarn/server/world_state.hpp"

namespace quarn::server {

struct NewBuilding {
  PlayerId owner{};
  protocol::BuildingKind kind = protocol::BuildingKind::Warehouse;
  Vec3d position{0.0};  // as placed, not normalised
  std::vector<Vec3d> points;
  float heading = 0.0f;
  float yield_factor = 1.0f;
  std::optional<protocol::Resource> crop;
  std::vector<std::uint64_t> cells;  // the footprint's fine cells
  bool complete = false;
  bool capital = false;
};

// A new record with the next building id, the kind's health and build cost
// from the current balance, filed in every index. World lock held.
protocol::BuildingRecord insert_building(WorldState& world, NewBuilding b);

// Removes every record of the building; its footprint cells, or none for an
// unknown id. World lock held.
std::optional<std::vector<std::uint64_t>> remove_building(WorldState& world, std::uint64_t id);

// Marks the file that keeps the building: its settlement's, or the world file.
void mark_building_for_saving(WorldState& world, std::uint64_t building);

void index_building_in_grid(IdMap<std::vector<std::uint64_t>>& grid, std::uint64_t building, const Vec3d& position);
void register_building_footprint(WorldState& world, std::uint64_t building, std::vector<std::uint64_t> cells);

// At start, after a save was loaded: every building's footprint blocked and
// indexed. Takes the world lock itself, once per building.
void restore_building_footprints(const WorldHandle& world, nav::NavContext& nav);

// A player's demolition of one of its buildings. A capital's Town Hall is
// refused with a notice; another Town Hall takes its settlement with it.
// Unknown or foreign ids change nothing. Takes the world lock itself and
// unblocks the footprint outside it.
void demolish_building(const WorldHandle& world, nav::NavContext& nav, const PlayerId& sender, std::uint64_t id);

inline constexpr const char* kCapitalStays = "la capitale non si può demolire";

}  // namespace quarn::server
