#pragma once
// The game balance ("taratura"): every tunable number of the simulation in one
// plain value. Copies are deep; a Balance never changes once published (see
// state.hpp). Field order is the order of the JSON text and of its positional
// form.

#include <cstdint>
#include <map>
#include <vector>

#include "quarn/protocol/kinds.hpp"
#include "quarn/protocol/records.hpp"

namespace quarn::protocol::balance {

struct Work {
  double chop_secs = 360.0;
  double mine_secs = 150.0;
  double dig_secs = 150.0;
  double gather_secs = 90.0;
  double unload_secs = 30.0;
  std::uint32_t wood_per_tree = 20;
  std::uint32_t carry_amount = 10;
  double build_load_secs = 30.0;
  double build_work_secs = 120.0;
  std::uint32_t build_carry = 10;
  double tree_search_gu = 80.0;
  std::uint64_t tree_candidates_k = 5;
  double tree_detour_tolerance = 1.35;
  std::uint64_t warehouse_try_k = 4;
  double next_site_search_gu = 90.0;
  double resource_retry_secs = 200.0;
  double warehouse_retry_secs = 120.0;
  double supply_retry_secs = 120.0;
  double site_retry_secs = 60.0;
  double retry_backoff_max_secs = 43200.0;
  bool operator==(const Work&) const = default;
};

struct Food {
  double per_villager_per_day = 1.0;
  std::uint32_t variety_min_stock = 10;
  float morale_per_variety = 0.15f;
  std::uint32_t starve_grace_days = 3;
  float starve_morale_penalty = 0.25f;
  Stock starting;
  bool operator==(const Food&) const = default;
};

struct Speeds {
  double run = 0.0;
  double walk = 0.0;
  bool operator==(const Speeds&) const = default;
};

struct People {
  std::uint64_t starting_villagers = 5;
  std::uint64_t max_units_per_player = 50000;
  std::uint64_t max_scouts = 3;
  double scout_vision_gu = 70.0;
  double walk_max_distance_gu = 2.5;
  std::map<UnitKind, Speeds> speeds;
  bool operator==(const People&) const = default;
};

struct Storage {
  std::uint32_t warehouse = 1000;
  std::vector<std::uint32_t> town_hall_per_level;
  bool operator==(const Storage&) const = default;
};

struct World {
  double night_production_factor = 0.3;
  double tree_regrow_days = 20.0;
  double live_hysteresis_real_secs = 60.0;
  double bootstrap_rate_per_worker = 1.0 / 300.0;
  bool operator==(const World&) const = default;
};

struct BuildingParams {
  Stock build_cost;
  std::uint32_t max_health = 100;
  std::uint32_t worker_slots = 0;
  std::uint32_t housing = 0;
  double produce_secs = 3600.0;
  Stock outputs;
  Stock inputs;
  bool operator==(const BuildingParams&) const = default;
};

struct Balance {
  Work work;
  Food food;
  People people;
  Storage storage;
  World world;
  std::map<BuildingKind, BuildingParams> buildings;
  bool operator==(const Balance&) const = default;
};

// Every built-in default, with all twelve building kinds and three unit kinds.
Balance default_balance();

// Parameters of a kind missing from `buildings`: empty lists, 3600 s, health 100.
const BuildingParams& fallback_building_params();

// A town hall's capacity at a level: entry min(max(level, 1), n), 0 for an
// empty list.
std::uint32_t town_hall_capacity(const Storage& s, std::uint8_t level);

}  // namespace quarn::protocol::balance
