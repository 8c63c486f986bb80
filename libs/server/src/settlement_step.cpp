/*
 * Runs the daily step of settlements whose next_day_at has come. Production is brought up to date
 * first, before the guard is taken because it takes its own, so the day's meal can draw on what
 * was made until now. Then the hall's food feeds the population, the outcome sets famine days and
 * morale, and the settlement gains one villager, loses one or stays as it is. A live settlement
 * has its villagers as units in the world, another has them as counters, and growth and famine
 * change the store that applies.
 */
#include "quarn/server/settlement_step.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "quarn/core/log.hpp"
#include "quarn/core/saturate.hpp"
#include "quarn/protocol/balance/lookups.hpp"
#include "quarn/protocol/geometry.hpp"
#include "quarn/server/nav/group_paths.hpp"
#include "quarn/server/outbox.hpp"
#include "quarn/server/settlement_counters.hpp"
#include "quarn/server/settlement_production.hpp"
#include "quarn/server/settlements.hpp"
#include "quarn/server/unit_orders.hpp"
#include "quarn/server/view_updates.hpp"
#include "quarn/server/world_geometry.hpp"

namespace quarn::server {
namespace {

constexpr double kBirthSpacing = 0.64;  // planet units between standing spots

// The settlement's villagers in the world, those without an order first.
std::vector<std::uint64_t> villagers_of(const WorldState& w, std::uint64_t settlement) {
  // units_of_settlement returns ascending ids and the split keeps that order, so the front is the
  // lowest idle id, the one a famine takes first.
  std::vector<std::uint64_t> idle, busy;
  for (const std::uint64_t id : units_of_settlement(w, settlement)) {
    const auto u = w.units.find(id);
    if (u == w.units.end() || u->second.kind != protocol::UnitKind::Villager) continue;
    (u->second.task ? busy : idle).push_back(id);
  }
  idle.insert(idle.end(), busy.begin(), busy.end());
  return idle;
}

// A villager dies: gone from every table and every client.
void remove_villager(WorldState& w, std::uint64_t id) {
  release_unit_claim(w, id);
  bump_unit_generation(w, id);
  w.unit_jobs.erase(id);
  forget_unit_path_cells(w, id);
  // The owner is read from the record, so the per-owner index is cleaned before the record goes.
  if (const auto u = w.units.find(id); u != w.units.end()) {
    if (const auto owned = w.units_by_owner.find(u->second.owner); owned != w.units_by_owner.end())
      owned->second.erase(id);
    w.units.erase(u);
  }
  w.unit_homes.erase(id);
  for (auto& [player, c] : w.clients) c.known_units.erase(id);
  broadcast_to_clients(w, protocol::ServerMsg::UnitsGone{{id}});
}

}  // namespace

// The ids are copied so that the guard is released before step_settlement takes it. A settlement
// removed in between is dropped by the lookup there.
void step_due_settlements(const WorldHandle& world, const nav::NavContext& nav) {
  std::vector<std::uint64_t> due;
  {
    WorldGuard w(*world);
    for (const auto& [id, s] : w->settlements) {
      if (s.next_day_at <= w->game_time) due.push_back(id);
    }
  }
  for (const std::uint64_t id : due) step_settlement(world, nav, id);
}

void step_settlement(const WorldHandle& world, const nav::NavContext& nav, std::uint64_t settlement) {
  settlement_production(world, nav, settlement);
  WorldGuard w(*world);
  const auto it = w->settlements.find(settlement);
  if (it == w->settlements.end()) return;
  Settlement& s = it->second;
  const double now = w->game_time;
  const Vec3d c = unit(s.center);
  // The next day comes whatever happens to this one, so a settlement that
  // lost its hall is not stepped again on every tick.
  s.next_day_at = next_six_oclock(c, now);
  const auto hall = w->buildings.find(settlement);
  if (hall == w->buildings.end()) return;

  std::vector<std::uint64_t> villagers;
  if (s.live) {
    // For a live settlement the units in the world decide; their count overwrites the stored
    // population.
    villagers = villagers_of(*w, settlement);
    s.population = static_cast<std::uint32_t>(
        std::min<std::size_t>(villagers.size(), std::numeric_limits<std::uint32_t>::max()));
  }
  const auto food_ptr = protocol::balance::current_balance();
  const auto& food = food_ptr->food;
  const std::uint32_t housing = settlement_housing(*w, settlement);
  // Rounds up: 7 villagers at 0.5 a day ask for 4.
  const auto demand =
      core::saturating_cast<std::uint32_t>(std::ceil(static_cast<double>(s.population) * food.per_villager_per_day));
  const std::uint32_t eaten = protocol::consume_food(hall->second.contents, demand);
  std::int64_t variety = 0;
  // Counted after the meal, so a food eaten down below variety_min_stock gives no bonus today.
  for (const auto& e : hall->second.contents) {
    if (protocol::is_food(e.resource) && e.amount >= food.variety_min_stock) ++variety;
  }
  const std::uint32_t hungry = eaten < demand ? (s.famine_days == std::numeric_limits<std::uint32_t>::max() ? s.famine_days : s.famine_days + 1) : 0;
  // The first kind of food earns nothing. With 0.1 per variety and a penalty of 0.25, three kinds
  // and no hunger give 1.2; one kind and two hungry days give 0.5.
  const float morale = core::clamp_finite(1.0f + food.morale_per_variety * static_cast<float>(std::max<std::int64_t>(variety - 1, 0)) -
                                              static_cast<float>(hungry) * food.starve_morale_penalty,
                                          0.0f, 2.0f);
  // An empty settlement has a demand of 0, counts as fed and so grows once it has housing.
  const bool grow = eaten >= demand && s.population < housing;
  const bool shrink = !grow && hungry >= food.starve_grace_days;
  s.housing = housing;
  s.famine_days = hungry;
  s.morale = morale;
  std::vector<protocol::UnitRecord> born;
  if (grow) {
    if (s.population < std::numeric_limits<std::uint32_t>::max()) ++s.population;
    if (s.live) {
      const auto spots = nav::free_spots_around(nav, c, 2, kBirthSpacing / kPlanet);
      const Vec3d place = spots.size() >= 2 ? unit(spots[1]) : c;
      born.push_back(spawn_unit(*w, s.owner, protocol::UnitKind::Villager, protocol::single_point_path(place)));
      // The home entry is what lets units_of_settlement find the newborn; without it the next
      // day's count would miss it.
      w->unit_homes.insert_or_assign(born.back().id, settlement);
    } else if (s.idle_count < std::numeric_limits<std::uint32_t>::max()) {
      ++s.idle_count;
    }
  } else if (shrink) {
    // Restarts the grace period: with 3 days of grace, an unbroken famine takes one villager on
    // the third, sixth and ninth day.
    s.famine_days = 0;
    if (s.live) {
      // The famine takes a villager who stands idle, else one at work, so
      // that the population stays the villagers who are there.
      if (!villagers.empty()) {
        remove_villager(*w, villagers.front());
        --s.population;
      }
    } else {
      remove_counted_villager(s, w->veins);
      if (s.population > 0) --s.population;
    }
  }
  send_unit_updates_in_view(*w, born);
  send_building_update_in_view(*w, hall->second);
  w->dirty_settlements.insert(settlement);
  if (eaten < demand) {
    core::log("quarn_server::settlement")
        ->debug("insediamento {}: carestia da {} giorni (morale {:.2f})", settlement, hungry, morale);
  }
}

}  // namespace quarn::server
