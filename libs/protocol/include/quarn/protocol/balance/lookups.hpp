#pragma once
// Per-kind questions to the current balance, values derived from building
// records, stock arithmetic, and the per-kind tables taken from the buildings'
// composite models. Lookups take no lock: each reads the published balance
// once (a kind missing from it answers from the fallback parameters).

#include <cstdint>
#include <filesystem>
#include <map>
#include <utility>
#include <vector>

#include "quarn/core/composite.hpp"
#include "quarn/protocol/balance/state.hpp"
#include "quarn/protocol/geometry.hpp"
#include "quarn/protocol/records.hpp"

namespace quarn::protocol::balance {

// The kind's parameters in `b`, or the fallback.
const BuildingParams& building_params(const Balance& b, BuildingKind kind);

// A view into a published balance, valid while the holder keeps it.
struct StockView {
  BalancePtr owner;
  const Stock* stock = nullptr;
  const Stock& operator*() const { return *stock; }
  const Stock* operator->() const { return stock; }
};

StockView building_build_cost(BuildingKind kind);
StockView building_inputs(BuildingKind kind);
bool building_has_inputs(BuildingKind kind);
double building_produce_secs(BuildingKind kind);
std::uint32_t building_worker_slots(BuildingKind kind);
std::uint32_t building_housing(BuildingKind kind);
// Sum of the outputs (wrapping), 5 when there are none or they sum to 0.
std::uint32_t building_output_total(BuildingKind kind);

// The kind's outputs with the building's crop in place of its cereals.
Stock building_outputs(const BuildingRecord& building);
float construction_progress(const BuildingRecord& building);
// Walking speed up to walk_max_distance_gu, running beyond; 0 for a kind
// without speeds.
double balance_kind_value(UnitKind kind, double distance);

void stock_add(Stock& stock, Resource r, std::uint32_t amount);
std::uint32_t stock_take(Stock& stock, Resource r, std::uint32_t amount);

using FootprintTable = std::map<BuildingKind, std::vector<GroundShape>>;
using WorkSpotTable = std::map<BuildingKind, std::vector<std::pair<double, double>>>;

FootprintTable building_composite_table(const std::filesystem::path& assets_dir);
WorkSpotTable building_composite_refs(const std::filesystem::path& assets_dir);
std::vector<std::pair<double, double>> work_spots(const core::CompositeDef& def);

}  // namespace quarn::protocol::balance
