#pragma once
// The server's static facts per building kind (its names and descriptions
// are the protocol's), and the ground footprint each kind's composite model
// gives it.

#include <array>
#include <vector>

#include "quarn/protocol/geometry.hpp"
#include "quarn/protocol/kinds.hpp"
#include "quarn/server/nav/nav_context.hpp"

namespace quarn::server {

struct BuildingKindInfo {
  float max_slope = 0.0f;
  bool store = false;
  bool on_water = false;  // may stand on open water
  bool on_river = false;  // may stand on a river
  bool pier = false;
  bool no_tree_check = true;
};

const BuildingKindInfo& building_kind_info(protocol::BuildingKind kind);

// The kind's collider parts from its composite model (empty without one).
const std::vector<protocol::GroundShape>& kind_parts(const nav::NavContext& nav, protocol::BuildingKind kind);
// Largest reach of the kind's parts from its origin, planet units; 0 without parts.
double raw_footprint(const nav::NavContext& nav, protocol::BuildingKind kind);

}  // namespace quarn::server
