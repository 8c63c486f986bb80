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

#include "plugins/units/unit_route.hpp"
#include "quarn/engine/entity.hpp"
#include "quarn/protocol/records.hpp"

namespace quarn::plugins::units {

// A record with its route prepared once (shared, never changed).
struct UnitEntry {
  protocol::UnitRecord record;
  std::shared_ptr<const UnitRoute> route;
};

struct UnitRegistry {
  // Ids waiting for a rig. An id removed by the server may still sit here; the
  // drain skips ids that are not in `queued`.
  std::deque<std::uint64_t> backlog;
  std::unordered_map<std::uint64_t, UnitEntry> units;
  std::unordered_map<std::uint64_t, engine::Entity> entities;
  std::unordered_set<std::uint64_t> queued;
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
