#pragma once
// Read-only queries over the world that the view updates, the territory
// thread, the jobs, the settlement step, the chat and the save share. World
// lock held by the caller; nothing changes.

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "quarn/protocol/records.hpp"
#include "quarn/server/world_state.hpp"

namespace quarn::server {

std::vector<PlayerId> connected_player_ids(const WorldState& world);

struct ClientViewpoint {
  Vec3d point;  // unit vector: the view centre, else the home
  std::vector<Zone> zones;
};
// Clients not closing with a view centre or a home (the territory is not used here).
std::vector<ClientViewpoint> client_viewpoints(const WorldState& world);

std::vector<Vec3d> territory_centres(const WorldState& world);

// The other members of the player's guild, in joining order; empty without a guild.
std::vector<PlayerId> guild_of_player(const WorldState& world, const PlayerId& player);

struct StoreHit {
  std::uint64_t building = 0;
  Vec3d position{0.0};  // unit vector
  protocol::BuildingKind kind = protocol::BuildingKind::Warehouse;
};
// Complete stores of the owner (not `excluded`) holding one of the wanted
// goods (entries of amount 0 ignored), in candidate order; resumable: each
// call returns the next one.
class StoreSearch {
 public:
  StoreSearch(std::vector<std::uint64_t> candidates, const PlayerId& owner, std::optional<std::uint64_t> excluded,
              protocol::Stock wanted);
  // Over every building, in table order.
  StoreSearch(const WorldState& world, const PlayerId& owner, std::optional<std::uint64_t> excluded,
              protocol::Stock wanted);
  std::optional<StoreHit> next(const WorldState& world);

 private:
  std::vector<std::uint64_t> candidates_;
  std::size_t cursor_ = 0;
  PlayerId owner_;
  std::optional<std::uint64_t> excluded_;
  protocol::Stock wanted_;
};

struct JobForSave {
  std::uint64_t unit = 0;
  UnitJob job;
  double wake_at = 0.0;  // -inf without a live wake-up
};
// Units (sorted by id) that have a job, with their time from `wake_times`.
std::vector<JobForSave> join_for_save(const WorldState& world, std::span<const protocol::UnitRecord> units,
                                      const IdMap<double>& wake_times);
// The earliest live wake-up time of every unit that has one.
IdMap<double> earliest_wakeups(const WorldState& world);
std::vector<protocol::BuildingRecord> collect_save_pairs(const WorldState& world, std::uint64_t settlement);
// Buildings attached to no settlement (every building when nothing is attached).
std::vector<protocol::BuildingRecord> collect_unattached_buildings(const WorldState& world);

}  // namespace quarn::server
