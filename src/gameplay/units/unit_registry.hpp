#pragma once
// Every unit the server has described, mirrored in UnitRegistry; the rig
// entities near the camera carry Unit. Records whose route cannot be shown are
// refused where they enter (the previous record stays).

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include <glm/vec3.hpp>

#include "gameplay/units/unit_route.hpp"
#include "quarn/core/log_limit.hpp"
#include "quarn/engine/entity.hpp"
#include "quarn/protocol/records.hpp"

namespace quarn::plugins::units {

// A record with its route prepared once (shared, never changed).
struct UnitEntry {
  protocol::UnitRecord record;
  std::shared_ptr<const UnitRoute> route;
};

// What the client keeps of a server's units, at most. The server caps one
// player's people at People::max_units_per_player (50,000 in the balance);
// a view holds one's own and some neighbours', so four players at that cap
// is more than an honest server ever shows one client. Routes: the server
// sends 1,500 units in 20,000 route points at most a batch, some 13 a unit;
// twenty points a unit on average is room to spare.
inline constexpr std::size_t kMaxUnitRecords = 200'000;
inline constexpr std::size_t kMaxUnitRoutePoints = 20 * kMaxUnitRecords;

struct UnitRegistry {
  // Ids waiting for a rig. An id removed by the server may still sit here; the
  // drain skips ids that are not in `queued`.
  std::deque<std::uint64_t> backlog;
  std::unordered_map<std::uint64_t, UnitEntry> units;
  std::unordered_map<std::uint64_t, engine::Entity> entities;
  std::unordered_set<std::uint64_t> queued;
  std::size_t route_points = 0;  // over every record in `units`
  core::LogLimiter over_bound{1, 1.0};  // records past the bounds: one line a second
  core::LogLimiter refused{5, 1.0};     // records of a route that cannot be shown
};

// On each rig entity.
struct Unit {
  protocol::UnitRecord record;
  std::shared_ptr<const UnitRoute> route;
  std::optional<glm::vec3> last_heading;
  bool settled = false;
};

// The statistics paths of the "units" domain.
struct UnitsDiag {
  std::string count, ram, vram;
};

// Printable kind names: "Soldier", "Villager", "Scout".
std::string_view unit_kind_name(protocol::UnitKind kind);

}  // namespace quarn::plugins::units
