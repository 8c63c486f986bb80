#include "quarn/server/building_kinds.hpp"

namespace quarn::server {
namespace {

// Indexed by kind: max slope, store, on water, on river, pier, no tree check.
constexpr std::array<BuildingKindInfo, protocol::kBuildingKindCount> kKinds{{
    {0.45f, true, false, false, false, false},   // Warehouse
    {0.45f, false, false, false, false, false},  // House
    {0.35f, true, false, false, false, true},    // Town Hall
    {0.40f, false, false, false, false, true},   // Palisade
    {0.40f, false, false, false, false, true},   // Watchtower
    {0.25f, false, false, false, false, true},   // Cereal Field
    {0.40f, false, false, false, false, true},   // Pasture
    {0.32f, false, false, false, false, true},   // Orchard
    {0.38f, false, false, false, false, true},   // Olive Grove
    {0.35f, false, false, false, false, true},   // Vegetable Garden
    {0.38f, false, false, false, false, true},   // Vineyard
    {0.30f, false, true, true, true, true},      // Fishing Pier
}};

}  // namespace

const BuildingKindInfo& building_kind_info(protocol::BuildingKind kind) {
  return kKinds.at(protocol::index_of(kind));
}

const std::vector<protocol::GroundShape>& kind_parts(const nav::NavContext& nav, protocol::BuildingKind kind) {
  static const std::vector<protocol::GroundShape> kNone;
  const auto it = nav.building_composites.find(kind);
  return it == nav.building_composites.end() ? kNone : it->second;
}

double raw_footprint(const nav::NavContext& nav, protocol::BuildingKind kind) {
  return protocol::footprint_radius(kind_parts(nav, kind));
}

}  // namespace quarn::server
