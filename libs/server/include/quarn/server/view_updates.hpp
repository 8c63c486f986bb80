#pragma once
// What each client mirrors of the world around the place its player looks
// at: the periodic sweep that sends what entered and left every client's
// view, the pushes of changed units, buildings, veins and felled trees to the
// clients that see them, and the snapshots a joining client starts from.
// Every client remembers the ids it holds, so only changes travel. All run
// with the world lock held and only queue messages.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "quarn/protocol/records.hpp"
#include "quarn/protocol/server_msg.hpp"
#include "quarn/server/world_state.hpp"

namespace quarn::server {

// Units per message and path points per message.
inline constexpr std::size_t kUnitsPerBatch = 1500;
inline constexpr std::size_t kPathPointsPerBatch = 20000;

// The one zone that holds every point.
std::vector<Zone> spectator_zones();
// The zones of the player and its guild mates (territories, town halls, or
// their settlements) and the circles its own scouts see.
std::vector<Zone> view_zones_of(const WorldState& world, const PlayerId& player);
bool in_zones(const std::vector<Zone>& zones, const Vec3d& unit_point);

// Zoomed in, within 2600 of the viewpoint (when there is one) and in a zone.
bool visible_to_client(const ConnectedClient& client, const Vec3d& point);
// View buckets of a 5 x 5 lattice a bucket apart around the point, each once.
std::vector<std::size_t> view_buckets_around(const Vec3d& point);

// Other players' changed units one update sends a client at once; past it they
// wait for the next sweep, which sends at most kDeferredUnitsPerSweep of them,
// and only to a client whose queue holds less than kDeferredQueueBytes: a
// slow reader's waiting changes stay coalesced here, not in its queue.
inline constexpr std::size_t kDirectFanOut = 256;
inline constexpr std::size_t kDeferredUnitsPerSweep = 4096;
inline constexpr std::uint64_t kDeferredQueueBytes = 1ull << 20;

// Units messages: a batch closes at 1500 units or before passing 20000 path
// points (a unit with more travels alone), and within one frame.
std::vector<protocol::ServerMsg> batch_units(std::vector<protocol::UnitRecord> units);

// The once-a-tick sweep over every connected client.
void send_visible_world(WorldState& world);
// Changed records to the clients that own, hold or see them (2850 units);
// to the others beyond kDirectFanOut at the next sweep.
void send_unit_updates_in_view(WorldState& world, std::span<const protocol::UnitRecord> units);
// The same for one unit, without first copying it into a list (a holding
// thread notes only its id).
void send_unit_update_in_view(WorldState& world, const protocol::UnitRecord& unit);
// While the calling thread holds its updates, the units it changes are only
// noted (a thread that noted kUnitsPerBatch sends them at once and goes on
// holding); other threads are never held. The jobs step holds its threads'
// updates and sends each changed unit once, as it stands at the step's end,
// in one update: a step changing a thousand units sends a batch, not a
// thousand messages, and the fan-out bound applies to the batch. World lock held.
void hold_unit_updates(WorldState& world);
// Ends the calling thread's hold: the ids it noted and did not send yet.
std::vector<std::uint64_t> stop_holding_unit_updates(WorldState& world);
// Threads a large pushed batch of unit changes is checked on, a share of the
// clients each.
inline constexpr std::size_t kUnitPushThreads = 4;
// One update with the records of these units (each once, those still in the
// world), the clients checked on up to `threads` threads.
void send_units_as_they_stand(WorldState& world, std::vector<std::uint64_t> ids,
                              std::size_t threads = kUnitPushThreads);
void send_building_updates_in_view(WorldState& world, std::span<const protocol::BuildingRecord> buildings);
// The same for one building, without first copying it into a list.
void send_building_update_in_view(WorldState& world, const protocol::BuildingRecord& building);
// A mined vein's amount, or its exhaustion, to the clients that see it.
void send_vein_update(WorldState& world, std::uint64_t vein, bool has_ore, std::uint32_t remaining);
// Newly felled trees to the clients that see them, in batches of 4000.
void send_felled_trees(WorldState& world, const std::vector<std::uint64_t>& trees);
// The settlements' halls (id, direction) of each view bucket, found once a
// bucket for every client of one step that looks at it.
struct HallsByBucket {
  const WorldState& world;
  std::array<std::optional<std::vector<std::pair<std::uint64_t, Vec3d>>>, kViewBuckets> found{};
};
// Settlements whose hall lies within 2600 of the client's viewpoint, ascending.
std::vector<std::uint64_t> settlements_in_view(HallsByBucket& halls, const ConnectedClient& client);

// Join snapshots: the reset of each family, then the records the player owns
// or sees; the sent ids become the client's known ids.
void send_units_at_join(WorldState& world, const PlayerId& player);
// The buildings' reset is queued; their records are returned (sorted by id)
// for the caller to encode and queue after it, off the lock.
std::vector<protocol::BuildingRecord> buildings_at_join(WorldState& world, const PlayerId& player);
void send_veins_at_join(WorldState& world, ConnectedClient& client, const std::optional<Vec3d>& viewpoint);
void send_felled_trees_at_join(WorldState& world, ConnectedClient& client, const std::optional<Vec3d>& viewpoint);

}  // namespace quarn::server
