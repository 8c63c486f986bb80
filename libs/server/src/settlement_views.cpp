/*
 * Builds the settlement lists that clients see and sends them. A settlement is first reduced to a
 * tally of workers per resource, taken from its units while now < live_until and from stored
 * counters otherwise. The row turns that tally into daily rates and adds the hall's food. A client
 * whose vision reaches the settlement gets this full row, whoever owns it; one that has it in view
 * beyond its vision gets a short entry with owner, place and radii.
 */
#include "quarn/server/settlement_views.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include "quarn/core/saturate.hpp"
#include "quarn/protocol/balance/lookups.hpp"
#include "quarn/protocol/batching.hpp"
#include "quarn/protocol/view_rules.hpp"
#include "quarn/server/outbox.hpp"
#include "quarn/server/settlements.hpp"
#include "quarn/server/settlement_counters.hpp"
#include "quarn/server/view_updates.hpp"
#include "quarn/server/world_geometry.hpp"

namespace quarn::server {
namespace {

using protocol::Resource;
using protocol::SettlementView;
using protocol::UnitOrder;

using Tally = std::map<Resource, std::uint32_t>;

// A building is filed under its first output alone, so its workers are counted once even if it
// makes several goods.
std::optional<Resource> first_output(const protocol::BuildingRecord& b) {
  const auto outputs = protocol::balance::building_outputs(b);
  if (outputs.empty()) return std::nullopt;
  return outputs.front().resource;
}

// Adds in 64 bits and clamps, so a tally stops at the 32-bit maximum instead of wrapping.
void count(Tally& tally, Resource r, std::uint64_t n) {
  auto& v = tally[r];
  v = static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{v} + n, std::numeric_limits<std::uint32_t>::max()));
}

// What one villager in the world counts for, by its order.
std::optional<Resource> working_for(const WorldState& w, const protocol::UnitRecord& u) {
  if (!u.task) return std::nullopt;
  if (std::holds_alternative<UnitOrder::Chop>(u.task->value)) return Resource::Wood;
  if (const auto* mine = std::get_if<UnitOrder::Mine>(&u.task->value)) {
    const auto v = w.veins.find(mine->vein);
    if (v != w.veins.end()) return vein_resource(v->second.kind);
  } else if (const auto* work = std::get_if<UnitOrder::Work>(&u.task->value)) {
    const auto b = w.buildings.find(work->building);
    if (b != w.buildings.end()) return first_output(b->second);
  }
  // Other orders, and targets no longer in the world, count for no resource.
  return std::nullopt;
}

// The workforce of a live settlement, from its villagers.
Tally live_tally(const WorldState& w, std::uint64_t settlement) {
  Tally tally;
  for (const std::uint64_t id : units_of_settlement(w, settlement)) {
    const auto u = w.units.find(id);
    if (u == w.units.end()) continue;
    if (const auto r = working_for(w, u->second)) count(tally, *r, 1);
  }
  return tally;
}

// Counterpart of live_tally that reads the stored counters. Resource workers and building workers
// are kept apart there, and both may add to the same resource.
Tally dormant_tally(const WorldState& w, const Settlement& s) {
  Tally tally;
  for (const auto& [r, n] : s.resource_workers) {
    if (const auto res = protocol::resource_from_index(r)) count(tally, *res, n);
  }
  for (const auto& [building, n] : s.building_workers) {
    const auto b = w.buildings.find(building);
    if (b == w.buildings.end()) continue;
    if (const auto r = first_output(b->second)) count(tally, *r, n);
  }
  return tally;
}

SettlementView::Own row(const WorldState& w, std::uint64_t id, const Settlement& s, double now, const Tally& tally) {
  const auto balance_ptr = protocol::balance::current_balance();
  const auto& balance = *balance_ptr;
  SettlementView::Own v;
  v.id = id;
  v.owner = s.owner;
  v.at = s.center;
  v.population = s.population;
  v.housing = s.housing;
  v.morale = s.morale;
  v.simulated = now < s.live_until;
  v.builders = s.builder_count;
  v.idle = s.idle_count;
  v.starving_days = s.famine_days;
  // stock receives the workers per resource, not the goods in the hall; of those, the food is
  // summed further down.
  for (const auto& [r, n] : tally) v.stock.push_back({r, n});
  std::stable_sort(v.stock.begin(), v.stock.end(),
                   [](const auto& a, const auto& b) { return protocol::name(a.resource) < protocol::name(b.resource); });
  const double m = core::clamp_finite(static_cast<double>(s.morale), 0.0, 2.0);
  for (const auto& [r, n] : tally) {
    const auto d = s.delivery_rates.find(static_cast<std::uint8_t>(r));
    const double per_worker = d != s.delivery_rates.end() ? d->second : balance.world.bootstrap_rate_per_worker;
    double rate = n * per_worker;
    // Food takes the larger of two estimates, the workers' delivery rate and the nominal output of
    // the buildings that make it: 3 workers at 4 units per 60 seconds give 0.2 a second. A NaN
    // rate gives way to the buildings' figure.
    if (protocol::is_food(r)) {
      double producers = 0.0;
      for (const auto& [building, workers] : s.building_workers) {
        const auto b = w.buildings.find(building);
        if (b == w.buildings.end() || first_output(b->second) != r) continue;
        producers += protocol::balance::building_output_total(b->second.kind) * static_cast<double>(workers) /
                     protocol::balance::building_produce_secs(b->second.kind);
      }
      rate = std::isnan(rate) ? producers : std::max(producers, rate);
    }
    // 3 workers at 0.01 a second with morale 0.5 show as 0.03 * 86400 * 0.5 = 1296 a day.
    const auto daily = static_cast<float>(rate * 86400.0 * m);
    // Also false for NaN, so such a rate is not listed.
    if (daily > 0.0f) v.rates.push_back({r, daily});
  }
  std::stable_sort(v.rates.begin(), v.rates.end(), [](const auto& a, const auto& b) { return a.per_day > b.per_day; });
  if (const auto hall = w.buildings.find(id); hall != w.buildings.end()) {
    std::uint64_t food = 0;
    for (const auto& e : hall->second.contents) {
      if (!protocol::is_food(e.resource)) continue;
      food += e.amount;
      // Same threshold as the variety count in step_settlement, so the number shown is the one
      // morale is worked out from.
      if (e.amount >= balance.food.variety_min_stock) ++v.food_kinds;
    }
    v.food = static_cast<std::uint32_t>(std::min<std::uint64_t>(food, std::numeric_limits<std::uint32_t>::max()));
  }
  return v;
}

// Whether the settlement's zone reaches into one of the client's vision discs.
bool in_vision(const ConnectedClient& c, const Vec3d& centre) {
  // threshold is the cosine of the disc's half angle; acos turns it back into an angle to which
  // the margin can be added, so 0.5 means 60 degrees. The clamp keeps the value inside acos's
  // domain.
  return std::any_of(c.zones.begin(), c.zones.end(), [&](const Zone& z) {
    return core::angle_between(centre, z.direction) <=
           std::acos(std::clamp(z.threshold, -1.0, 1.0)) + protocol::kForeignSettlementMargin;
  });
}

}  // namespace

// The caller holds the world lock and makes sure the settlement exists: at() throws
// std::out_of_range for an unknown id.
SettlementView::Own settlement_view(const WorldState& world, std::uint64_t settlement, double now) {
  const Settlement& s = world.settlements.at(settlement);
  return row(world, settlement, s, now, now < s.live_until ? live_tally(world, settlement) : dormant_tally(world, s));
}

void send_settlement_views(const WorldHandle& world) {
  // The rows are computed under the lock, each once; the lists are encoded
  // and queued after it is given back (a thousand clients' lists would hold
  // it for the encoding). No other message of this family is sent, and the
  // world tick sends the next lists only after these, so their order holds.
  std::vector<std::pair<ClientSender, std::vector<SettlementView>>> lists;
  {
    WorldGuard w(*world);
    if (w->settlements.empty()) return;
    const double now = w->game_time;
    HallsByBucket halls{*w};
    // Shared among clients: a settlement within the vision of 100 clients is tallied once and its
    // row copied 100 times.
    std::unordered_map<std::uint64_t, SettlementView::Own> rows;
    for (const auto& [player, c] : w->clients) {
      if (c.sender.closing()) continue;
      std::vector<SettlementView> views;
      for (const std::uint64_t id : settlements_in_view(halls, c)) {
        const auto found = w->settlements.find(id);
        if (found == w->settlements.end()) continue;
        const Settlement& s = found->second;
        if (!in_vision(c, unit(s.center))) {
          views.push_back(SettlementView::Foreign{id, s.owner, s.center, protocol::kForeignInnerRadius,
                                                  protocol::kForeignOuterRadius});
          continue;
        }
        auto it = rows.find(id);
        if (it == rows.end()) {
          it = rows.emplace(id, row(*w, id, s, now, now < s.live_until ? live_tally(*w, id) : dormant_tally(*w, s))).first;
        }
        views.push_back(it->second);
      }
      // A client with nothing in view is sent no message, not an empty list. The sender is stored
      // beside the views because w->clients must not be read once the guard is gone.
      if (!views.empty()) lists.emplace_back(c.sender, std::move(views));
    }
  }
  for (auto& [to, views] : lists) {
    // One message unless the rows would not fit a frame.
    send_all(to, protocol::batch_messages<protocol::ServerMsg::Settlements>(std::move(views), protocol::kUnitBatch));
  }
}

}  // namespace quarn::server
