#pragma once
// The server's static facts per building kind (its names and descriptions
// are the protocol's), and the ground footprint each kind's composite model
// gives it.

#include <array>
#include <vector>

#include "quarn/protocol/balance/balance.hpp"
#include "quarn/protocol/geometry.hpp"
#include "quarn/protocol/kinds.hpp"
#include "quarn/protocol/records.hpp"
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
// How far from a building's position a walker stands to reach it: 2 beyond its parts.
double approach_distance(const nav::NavContext& nav, protocol::BuildingKind kind);

// What a building can store: a Town Hall by its level, a Warehouse by the
// warehouse capacity, every other kind nothing.
std::uint32_t store_capacity(const protocol::BuildingRecord& building, const protocol::balance::Balance& balance);
// The amounts of a stock summed, saturating.
std::uint32_t stock_total(const protocol::Stock& stock);
// How much of a resource a stock holds: its first entry for the resource
// decides (0 without one).
std::uint32_t stock_amount(const protocol::Stock& stock, protocol::Resource r);
// Capacity less what the building holds; never below 0.
std::uint32_t free_room(const protocol::BuildingRecord& building, const protocol::balance::Balance& balance);

}  // namespace quarn::server
