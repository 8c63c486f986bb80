/*
 * Answers fixed questions about building kinds and about what a building can hold. Per-kind traits
 * come from a constant table, ground shapes from the navigation context, and storage sizes from
 * the balance passed in. Footprint and approach distances build on the shapes, while free room
 * combines capacity with the summed contents.
 */
#include "quarn/server/building_kinds.hpp"

#include <algorithm>
#include <limits>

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

// The table is read by position, so its rows must keep the order of the enum's indices. An index
// past the end throws instead of reading beyond the table.
const BuildingKindInfo& building_kind_info(protocol::BuildingKind kind) {
  return kKinds.at(protocol::index_of(kind));
}

// The static empty list lets a reference be returned for a kind without shapes. Otherwise the
// reference points into nav and lives no longer than that entry.
const std::vector<protocol::GroundShape>& kind_parts(const nav::NavContext& nav, protocol::BuildingKind kind) {
  static const std::vector<protocol::GroundShape> kNone;
  const auto it = nav.building_composites.find(kind);
  return it == nav.building_composites.end() ? kNone : it->second;
}

double raw_footprint(const nav::NavContext& nav, protocol::BuildingKind kind) {
  return protocol::footprint_radius(kind_parts(nav, kind));
}

double approach_distance(const nav::NavContext& nav, protocol::BuildingKind kind) {
  return raw_footprint(nav, kind) + 2.0;
}

// The town hall is handled first because its capacity grows from its level; for other kinds the
// table's store flag decides between the warehouse figure and 0.
std::uint32_t store_capacity(const protocol::BuildingRecord& building, const protocol::balance::Balance& balance) {
  if (building.kind == protocol::BuildingKind::TownHall)
    return protocol::balance::town_hall_capacity(balance.storage, building.level);
  return building_kind_info(building.kind).store ? balance.storage.warehouse : 0;
}

// Summed in 64 bits and then capped: 4294967290 + 10 gives 4294967295, where a 32-bit sum would
// wrap to 4.
std::uint32_t stock_total(const protocol::Stock& stock) {
  std::uint64_t sum = 0;
  for (const auto& e : stock) sum += e.amount;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(sum, std::numeric_limits<std::uint32_t>::max()));
}

std::uint32_t stock_amount(const protocol::Stock& stock, protocol::Resource r) {
  const auto it = std::find_if(stock.begin(), stock.end(), [&](const auto& e) { return e.resource == r; });
  return it == stock.end() ? 0 : it->amount;
}

// An overfull store has no room: capacity 100 with 130 held gives 0, not a wrapped unsigned
// difference.
std::uint32_t free_room(const protocol::BuildingRecord& building, const protocol::balance::Balance& balance) {
  const std::uint32_t cap = store_capacity(building, balance), held = stock_total(building.contents);
  return cap > held ? cap - held : 0;
}

}  // namespace quarn::server
