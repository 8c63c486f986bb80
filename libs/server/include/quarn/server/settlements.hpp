#pragma once
// Settlements and the player queries around them: founding a settlement at a
// Town Hall, attaching buildings to the nearest hall within 140, a player's
// zones, territory and home, creating units, and a settlement's housing.
// Everything but `territory_of_locked` runs with the world lock held.

#include <cstdint>
#include <optional>
#include <vector>

#include "quarn/protocol/records.hpp"
#include "quarn/server/nav/nav_context.hpp"
#include "quarn/server/nav/spots.hpp"
#include "quarn/server/world_state.hpp"

namespace quarn::server {

// A settlement for a Town Hall that has none yet (collapsed, no villagers).
void found_settlement(WorldState& world, std::uint64_t building);
// A hall to its own settlement; any other building to its owner's nearest
// hall within 140, else detached.
void attach_building_to_settlement(WorldState& world, std::uint64_t building);
// The owner's settlement nearest the point (the first met on a tie).
std::optional<std::uint64_t> nearest_town_hall(const WorldState& world, const PlayerId& owner, const Vec3d& point);
// Removes a non-capital hall's settlement: its buildings are attached anew
// (or detached), its villagers lose their home. The hall record itself is
// the caller's. Nothing when there is no such settlement.
void remove_settlement(WorldState& world, std::uint64_t settlement);

std::vector<std::uint64_t> settlement_ids(const WorldState& world);
// The units whose home is the settlement, ascending: found among its owner's
// units, so the cost follows that player's units, not the world's.
std::vector<std::uint64_t> units_of_settlement(const WorldState& world, std::uint64_t settlement);
// Ids of the player's buildings that are settlements, ascending.
std::vector<std::uint64_t> existing_settlements_of(const WorldState& world, const PlayerId& player);
// Housing of the owner's complete buildings within 140 of the centre (0 for an unknown settlement).
std::uint32_t settlement_housing(const WorldState& world, std::uint64_t settlement);
// Stores the housing of the owner's settlement nearest the point, when there is one.
void refresh_settlement_housing(WorldState& world, const PlayerId& owner, const Vec3d& point);

// The next game time strictly after `now` at which the local solar time at
// the point (its longitude) is six in the morning.
double next_six_oclock(const Vec3d& point, double now);
// 2.5 units beyond the Town Hall's footprint from the centre along the heading:
// where villagers appear beside their hall. No lock needed.
Vec3d point_beside_building(const nav::NavContext& nav, const Vec3d& centre, float heading);

// The territory first when assigned, then a 140 zone around each Town Hall
// that is not the capital (identical centres once).
std::vector<nav::WorkZone> player_zones(const WorldState& world, const PlayerId& player);
bool in_player_zones(const WorldState& world, const PlayerId& player, const Vec3d& point);

std::optional<Territory> territory_of(const WorldState& world, const PlayerId& player);
// Takes the world lock itself.
std::optional<Territory> territory_of_locked(const WorldHandle& world, const PlayerId& player);
// The connected client's home when it has one, else the stored home.
std::optional<Vec3d> player_position(const WorldState& world, const PlayerId& player);

// A new unit standing or walking on `route`, with the next unit id.
protocol::UnitRecord spawn_unit(WorldState& world, const PlayerId& owner, protocol::UnitKind kind,
                                protocol::Route route);

}  // namespace quarn::server
