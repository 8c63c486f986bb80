/*
 * Builds the default game balance in code: starting food, unit speeds, town hall storage and one
 * parameter row per building kind. default_balance returns a fresh object on each call, so a
 * caller can change its own; the functions after it supply a fallback row and a capacity for a
 * given level.
 */
#include "quarn/protocol/balance/balance.hpp"

#include <algorithm>

namespace quarn::protocol::balance {

namespace {

// Fills BuildingParams by position, so the arguments must follow its member order; the last member
// is left value-initialised.
BuildingParams params(Stock cost, std::uint32_t health, std::uint32_t workers, std::uint32_t housing,
                      double produce_secs, Stock outputs) {
  return BuildingParams{std::move(cost), health, workers, housing, produce_secs, std::move(outputs), {}};
}

}  // namespace

Balance default_balance() {
  using R = Resource;
  using K = BuildingKind;
  Balance b;
  b.food.starting = {{R::Apples, 20}, {R::Fish, 20}};
  b.people.speeds = {
      {UnitKind::Soldier, {0.038, 0.013}},
      {UnitKind::Villager, {0.026, 0.01}},
      {UnitKind::Scout, {0.052, 0.016}},
  };
  b.storage.town_hall_per_level = {600, 1500, 3600, 8000};
  b.buildings = {
      {K::Warehouse, params({{R::Wood, 30}, {R::Stone, 20}}, 1200, 0, 0, 3600.0, {})},
      {K::House, params({{R::Wood, 40}, {R::Stone, 10}}, 800, 0, 5, 3600.0, {})},
      {K::TownHall, params({{R::Wood, 200}, {R::Stone, 150}}, 4000, 0, 5, 3600.0, {})},
      {K::WallSegment, params({{R::Wood, 10}}, 600, 0, 0, 3600.0, {})},
      {K::WatchTower, params({{R::Wood, 25}, {R::Stone, 10}}, 1000, 0, 0, 3600.0, {})},
      {K::CerealField, params({{R::Wood, 25}}, 500, 3, 0, 17280.0, {{R::Wheat, 3}, {R::Straw, 2}})},
      {K::Pasture, params({{R::Wood, 30}}, 500, 3, 0, 17280.0, {{R::Meat, 2}, {R::Cheese, 2}, {R::Hide, 1}})},
      {K::Orchard, params({{R::Wood, 25}}, 500, 3, 0, 25920.0, {{R::Apples, 4}, {R::Wax, 1}})},
      {K::OliveGrove, params({{R::Wood, 25}, {R::Stone, 10}}, 500, 3, 0, 25920.0, {{R::Olives, 4}})},
      {K::VegetableGarden,
       params({{R::Wood, 15}}, 350, 3, 0, 17280.0, {{R::Vegetables, 3}, {R::Fertilizer, 1}})},
      {K::Vineyard, params({{R::Wood, 30}}, 500, 3, 0, 25920.0, {{R::Grapes, 4}})},
      {K::FishingPier, params({{R::Wood, 35}}, 400, 3, 0, 17280.0, {{R::Fish, 3}, {R::FishOil, 1}})},
  };
  return b;
}

const BuildingParams& fallback_building_params() {
  // Created on the first call and kept until the program ends, so the returned reference stays
  // valid.
  static const BuildingParams fallback{};
  return fallback;
}

// Level 0 counts as 1 and levels past the list use its last entry: with the default table, 0 gives
// 600, 3 gives 3600 and 9 gives 8000.
std::uint32_t town_hall_capacity(const Storage& s, std::uint8_t level) {
  const auto& list = s.town_hall_per_level;
  // Has to come first: with an empty list l would be 0, and l - 1 would wrap to a huge index.
  if (list.empty()) return 0;
  const std::size_t l = std::min<std::size_t>(std::max<std::size_t>(level, 1), list.size());
  return list[l - 1];
}

}  // namespace quarn::protocol::balance
