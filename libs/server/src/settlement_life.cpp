/*
 * Switches settlements between two forms: live, with each villager a unit in the world, and
 * collapsed, with villagers held as tallies. Each update extends the live deadline of settlements
 * some client can see, then collapses those past their deadline and wakes those within it. The
 * decision is made under the world lock, which is let go before the switches, as each of them
 * locks and checks the settlement again. Waking proceeds in batches, and the settlement counts as
 * live only after the last one.
 */
#include "quarn/server/settlement_life.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include "quarn/core/log.hpp"
#include "quarn/protocol/balance/lookups.hpp"
#include "quarn/protocol/batching.hpp"
#include "quarn/protocol/geometry.hpp"
#include "quarn/protocol/view_rules.hpp"
#include "quarn/server/building_kinds.hpp"
#include "quarn/server/nav/group_paths.hpp"
#include "quarn/server/outbox.hpp"
#include "quarn/server/settlement_counters.hpp"
#include "quarn/server/settlement_production.hpp"
#include "quarn/server/settlements.hpp"
#include "quarn/server/unit_orders.hpp"
#include "quarn/server/view_updates.hpp"
#include "quarn/server/world_geometry.hpp"
#include "quarn/server/world_queries.hpp"

namespace quarn::server {
namespace {

using protocol::Resource;
using protocol::UnitOrder;

// Divided by `kPlanet` where it is used, because the spot search works on unit directions.
constexpr double kSpotSpacing = 0.64;  // planet units between villagers beside the hall

auto logger() { return core::log("quarn_server::settlement"); }

// Whether a vision disc reaches the settlement's zone (140 units around its centre).
struct Disc {
  Vec3d direction;
  double reach;  // angular radius plus the zone margin
};

// The first `limit` villagers the tallies stand for, in waking order, and
// whether there are more: miners by vein, workers by building with their
// slots, wood gatherers, then builders and idle villagers without an order.
std::pair<std::vector<std::optional<UnitOrder>>, bool> wake_list(const Settlement& s, std::size_t limit) {
  std::vector<std::optional<UnitOrder>> out;
  auto add = [&](std::optional<UnitOrder> order, std::uint64_t count) {
    // One entry beyond the limit is let in to reveal that more remain: with a limit of 3 and 5
    // villagers, 4 are collected, `more` becomes true and the list is cut back to 3.
    for (std::uint64_t i = 0; i < count && out.size() <= limit; ++i) {
      if (order) {
        // Slots count from 0 within each building and stop at 255, the most the field holds.
        if (auto* w = std::get_if<UnitOrder::Work>(&order->value)) w->slot = static_cast<std::uint8_t>(std::min<std::uint64_t>(i, 255));
      }
      out.push_back(order);
    }
  };
  // Copied into ordered maps so that villagers wake by ascending id and not in hash order.
  const std::map<std::uint64_t, std::uint32_t> miners(s.vein_workers.begin(), s.vein_workers.end());
  const std::map<std::uint64_t, std::uint32_t> workers(s.building_workers.begin(), s.building_workers.end());
  for (const auto& [vein, n] : miners) add(UnitOrder::Mine{vein}, n);
  for (const auto& [building, n] : workers) add(UnitOrder::Work{building, 0}, n);
  if (const auto wood = s.resource_workers.find(static_cast<std::uint8_t>(Resource::Wood)); wood != s.resource_workers.end())
    add(UnitOrder::Chop{}, wood->second);
  add(std::nullopt, std::uint64_t{s.builder_count} + s.idle_count);
  const bool more = out.size() > limit;
  if (more) out.resize(limit);
  return {std::move(out), more};
}

}  // namespace

void update_live_settlements(const WorldHandle& world, const nav::NavContext& nav) {
  std::vector<std::uint64_t> to_collapse, to_wake;
  {
    WorldGuard w(*world);
    const double now = w->game_time;
    // Game seconds per real second: a hysteresis of 30 real seconds at rate 2 lasts 60 game
    // seconds. The floor keeps the deadline ahead of `now` when the clock stands still; otherwise
    // a settlement in view would collapse.
    const double s = std::max(w->clock_rate, 1e-6);
    const double until = now + protocol::balance::current_balance()->world.live_hysteresis_real_secs * s;
    struct Viewer {
      Vec3d point;
      std::vector<Disc> discs;
    };
    std::vector<Viewer> viewers;
    for (auto& v : client_viewpoints(*w)) {
      Viewer viewer{v.point, {}};
      for (const Zone& z : v.zones) {
        // The threshold is a cosine, turned here into an angle so that the margin can be added.
        // The clamp keeps a value just outside the range from making `acos` return NaN.
        viewer.discs.push_back(
            {z.direction, std::acos(std::clamp(z.threshold, -1.0, 1.0)) + protocol::kForeignSettlementMargin});
      }
      viewers.push_back(std::move(viewer));
    }
    for (auto& [id, settlement] : w->settlements) {
      // With nobody watching no deadline is extended, and live settlements run out on their own.
      if (viewers.empty()) break;
      const Vec3d c = unit(settlement.center);
      const bool seen = std::any_of(viewers.begin(), viewers.end(), [&](const Viewer& v) {
        // A cheap test on the viewer's own point comes first; the angles to the discs are computed
        // only for settlements that pass it.
        if (!(core::dot3(v.point, c) >= protocol::kTreeViewCos)) return false;
        return std::any_of(v.discs.begin(), v.discs.end(),
                           [&](const Disc& d) { return core::angle_between(d.direction, c) <= d.reach; });
      });
      // A settlement out of view keeps its old deadline, so a brief look away does not collapse it
      // and wake it again.
      if (seen) settlement.live_until = until;
    }
    for (const auto& [id, settlement] : w->settlements) {
      if (now < settlement.live_until && !settlement.live) to_wake.push_back(id);
      if (now >= settlement.live_until && settlement.live) to_collapse.push_back(id);
    }
  }
  for (const std::uint64_t id : to_collapse) collapse_settlement(world, id);
  for (const std::uint64_t id : to_wake) wake_settlement(world, nav, id);
}

std::uint64_t collapse_settlement(const WorldHandle& world, std::uint64_t settlement) {
  WorldGuard w(*world);
  const auto it = w->settlements.find(settlement);
  // The lock was free since the decision, so the settlement may be gone or already collapsed.
  if (it == w->settlements.end() || !it->second.live) return 0;
  const double now = w->game_time;
  // A separate list of ids, because the loop erases from both the units and their homes.
  const std::vector<std::uint64_t> homed = units_of_settlement(*w, settlement);
  Settlement counted;
  std::vector<std::uint64_t> removed;
  const auto balance_ptr = protocol::balance::current_balance();
  const auto& balance = *balance_ptr;
  for (const std::uint64_t id : homed) {
    const auto u = w->units.find(id);
    if (u == w->units.end()) {
      // A home left by a unit that no longer exists is dropped on the way.
      w->unit_homes.erase(id);
      continue;
    }
    // Units of other kinds keep existing, with their home unchanged.
    if (u->second.kind != protocol::UnitKind::Villager) continue;
    // What it carries goes into the hall as far as there is room.
    if (const auto hall = w->buildings.find(settlement); hall != w->buildings.end()) {
      for (const auto& item : u->second.carried) {
        // Room is measured again for each item, as the previous one may have filled it: with room
        // for 5, loads of 3 and 4 store 3 and then 2. What does not fit is lost with the unit.
        const std::uint32_t put = std::min(item.amount, free_room(hall->second, balance));
        if (put > 0) protocol::balance::stock_add(hall->second.contents, item.resource, put);
      }
    }
    if (!u->second.task) {
      ++counted.idle_count;
    } else if (std::holds_alternative<UnitOrder::Chop>(u->second.task->value)) {
      ++counted.resource_workers[static_cast<std::uint8_t>(Resource::Wood)];
    } else if (const auto* mine = std::get_if<UnitOrder::Mine>(&u->second.task->value)) {
      ++counted.vein_workers[mine->vein];
      // A miner whose vein is gone is counted by vein alone, which matches how
      // `release_worker_assignment` takes it out when the ore is unknown.
      if (const auto v = w->veins.find(mine->vein); v != w->veins.end())
        ++counted.resource_workers[static_cast<std::uint8_t>(vein_resource(v->second.kind))];
    } else if (std::holds_alternative<UnitOrder::Build>(u->second.task->value)) {
      ++counted.builder_count;
    } else if (const auto* work = std::get_if<UnitOrder::Work>(&u->second.task->value)) {
      ++counted.building_workers[work->building];
    }
    // Copied now because erasing the unit below invalidates `u`.
    const PlayerId owner = u->second.owner;
    release_unit_claim(*w, id);
    bump_unit_generation(*w, id);
    w->unit_jobs.erase(id);
    forget_unit_path_cells(*w, id);
    w->units.erase(u);
    if (const auto owned = w->units_by_owner.find(owner); owned != w->units_by_owner.end()) owned->second.erase(id);
    w->unit_homes.erase(id);
    removed.push_back(id);
  }
  if (const auto s = w->settlements.find(settlement); s != w->settlements.end()) {
    // The tallies are replaced, not added to: `wake_settlement` marks a settlement live only when
    // no villager is left in them.
    s->second.vein_workers = std::move(counted.vein_workers);
    s->second.building_workers = std::move(counted.building_workers);
    s->second.resource_workers = std::move(counted.resource_workers);
    s->second.builder_count = counted.builder_count;
    s->second.idle_count = counted.idle_count;
    s->second.population = static_cast<std::uint32_t>(std::min<std::size_t>(removed.size(), std::numeric_limits<std::uint32_t>::max()));
    s->second.live = false;
    s->second.collapsed_at = now;
  }
  // The villagers left the settlement's file for its tallies.
  w->dirty_settlements.insert(settlement);
  if (!removed.empty()) {
    for (auto& [player, c] : w->clients) {
      // The ids are forgotten for every client, in step with the removal message broadcast to all
      // of them.
      for (const std::uint64_t id : removed) c.known_units.erase(id);
    }
    for (const auto& msg : protocol::batch_messages<protocol::ServerMsg::UnitsGone>(removed, protocol::kUnitsGoneBatch))
      broadcast_to_clients(*w, msg);
    logger()->debug("insediamento {}: {} popolani collassati in contatori", settlement, removed.size());
  }
  return removed.size();
}

std::uint64_t wake_settlement(const WorldHandle& world, const nav::NavContext& nav, std::uint64_t settlement) {
  // Runs before the lock is taken here and before any villager leaves the tallies, so production
  // still sees the full head count.
  settlement_production(world, nav, settlement);
  WorldGuard w(*world);
  const auto it = w->settlements.find(settlement);
  if (it == w->settlements.end() || it->second.live) return 0;
  Settlement& s = it->second;
  const double now = w->game_time;
  // At most `kWakeBatch` villagers per call. While more remain `live` stays false, so the next
  // update picks the settlement again if its deadline still holds.
  auto [batch, more] = wake_list(s, kWakeBatch);
  w->dirty_settlements.insert(settlement);
  if (batch.empty()) {
    s.live = true;
    return 0;
  }
  for (const auto& order : batch) {
    std::optional<Resource> ore;
    if (order) {
      if (const auto* mine = std::get_if<UnitOrder::Mine>(&order->value)) {
        if (const auto v = w->veins.find(mine->vein); v != w->veins.end()) ore = vein_resource(v->second.kind);
      }
    }
    // Villagers leave the tallies before they are spawned, under the same lock, so nobody else
    // sees them counted in both forms. The ore is looked up first so that a miner leaves both of
    // its counts.
    release_worker_assignment(s, order, ore);
  }
  const auto hall = w->buildings.find(settlement);
  const Vec3d base = point_beside_building(nav, unit(s.center), hall == w->buildings.end() ? 0.0f : hall->second.yaw);
  // Asks for more spots than needed, 22 for 10 villagers. If fewer are found, the remaining
  // villagers all start at the base point.
  const auto spots = nav::free_spots_around(nav, base, 2 * batch.size() + 2, kSpotSpacing / kPlanet);
  const PlayerId owner = s.owner;
  std::vector<protocol::UnitRecord> kept;
  for (std::size_t i = 0; i < batch.size(); ++i) {
    const Vec3d at = unit(i < spots.size() ? spots[i] : base);
    auto record = spawn_unit(*w, owner, protocol::UnitKind::Villager, protocol::single_point_path(at));
    w->unit_homes.insert_or_assign(record.id, settlement);
    if (batch[i]) {
      // On success the record is replaced by the one carrying the order, which is what clients
      // receive. If the order is refused, the villager stays in the world as spawned.
      if (auto ordered = order_unit(*w, record.id, owner, *batch[i], now)) record = std::move(*ordered);
    }
    kept.push_back(std::move(record));
  }
  if (!more) {
    s.live = true;
    // Clears what the releases could not, such as the resource count of miners whose vein has
    // disappeared.
    s.vein_workers.clear();
    s.building_workers.clear();
    s.resource_workers.clear();
    s.builder_count = 0;
    s.idle_count = 0;
  }
  // Sent once per batch, after the orders, so clients first see these villagers with their tasks.
  send_unit_updates_in_view(*w, kept);
  logger()->debug("insediamento {}: {} popolani materializzati", settlement, kept.size());
  return kept.size();
}

}  // namespace quarn::server
