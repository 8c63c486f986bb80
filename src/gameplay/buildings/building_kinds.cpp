/*
 * Holds the fixed facts of each building kind and reduces a kind's collision shapes to one bounded
 * radius. The table is built on first use, with names and descriptions taken from the protocol.
 */
#include <algorithm>
#include <cmath>

#include "gameplay/buildings/buildings_types.hpp"
#include "quarn/protocol/kinds.hpp"

namespace quarn::game::buildings {

namespace {

BuildingKindInfo row(std::uint8_t kind, float max_slope, bool ignore_water, bool ignore_rivers, bool ignore_trees,
                     bool stores_goods) {
  const auto k = static_cast<protocol::BuildingKind>(kind);
  return {protocol::display_name(k), protocol::description(k), max_slope, ignore_water, ignore_rivers, ignore_trees,
          stores_goods};
}

}  // namespace

const std::array<BuildingKindInfo, kBuildingKinds>& building_kind_table() {
  // A row's place is its index, so row n must pass n as its kind or lookups return another kind's
  // facts. The flags are water, rivers, trees and goods: kind 11 ignores all three obstacles and
  // stores nothing.
  static const std::array<BuildingKindInfo, kBuildingKinds> table{
      row(0, 0.45f, false, false, false, true),   row(1, 0.45f, false, false, false, false),
      row(2, 0.35f, false, false, true, true),    row(3, 0.40f, false, false, true, false),
      row(4, 0.40f, false, false, true, false),   row(5, 0.25f, false, false, true, false),
      row(6, 0.40f, false, false, true, false),   row(7, 0.32f, false, false, true, false),
      row(8, 0.38f, false, false, true, false),   row(9, 0.35f, false, false, true, false),
      row(10, 0.38f, false, false, true, false),  row(11, 0.30f, true, true, true, false),
  };
  return table;
}

const BuildingKindInfo* building_kind_info(std::uint8_t kind) {
  return kind < kBuildingKinds ? &building_kind_table()[kind] : nullptr;
}

double kind_footprint(const BuildingAssets& assets, std::uint8_t kind) {
  const auto it = assets.footprints.find(kind);
  if (it == assets.footprints.end()) return 0.0;
  const double r = protocol::footprint_radius(it->second);
  // Composite files are outside input: the radius sizes the ghost's scans.
  if (!(r >= 0.0)) return 0.0;
  return std::min(r, kMaxFootprint);
}

}  // namespace quarn::game::buildings
