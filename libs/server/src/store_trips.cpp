// The planners that send a villager to a building: to a store to unload, to
// a store for materials, and to its construction site.
#include <algorithm>
#include <limits>
#include <optional>
#include <vector>

#include "quarn/protocol/balance/lookups.hpp"
#include "quarn/server/building_kinds.hpp"
#include "quarn/server/job_hand_offs.hpp"
#include "quarn/server/job_planners.hpp"
#include "quarn/server/nav/path_search.hpp"
#include "quarn/server/nav/spots.hpp"
#include "quarn/server/unit_orders.hpp"
#include "quarn/server/view_updates.hpp"
#include "quarn/server/world_geometry.hpp"
#include "quarn/server/world_queries.hpp"

namespace quarn::server {
namespace {

using protocol::BuildingKind;
using protocol::Resource;
using protocol::UnitActivity;
using protocol::UnitOrder;

struct Candidate {
  std::uint64_t building = 0;
  Vec3d position{0.0};  // unit vector
  BuildingKind kind = BuildingKind::Warehouse;
  Resource resource = Resource::Clay;  // what to fetch there (supply only)
};

struct Trip {
  std::size_t candidate = 0;
  Vec3d stand{0.0};
  Walk walk;
};

// Nearest first, buildings at the same distance by id (a building's own
// entries keep their order), then the first of at most `tries` that a walk reaches.
std::optional<Trip> first_reachable(const nav::NavContext& nav, const Vec3d& pos, std::vector<Candidate>& candidates,
                                    std::uint64_t tries) {
  std::stable_sort(candidates.begin(), candidates.end(), [&](const Candidate& a, const Candidate& b) {
    const double da = core::angle_between(pos, a.position), db = core::angle_between(pos, b.position);
    return da < db || (da == db && a.building < b.building);
  });
  for (std::size_t i = 0; i < candidates.size() && i < tries; ++i) {
    const auto& c = candidates[i];
    const auto stand = nav::approach_spot(nav, c.position, pos, approach_distance(nav, c.kind));
    if (!stand) continue;
    auto path = nav::find_path(nav, pos, *stand);
    if (path && path->size() >= 2) return Trip{i, *stand, prepare_walk(std::move(*path))};
  }
  return std::nullopt;
}

bool qualifies_as_store(const protocol::BuildingRecord& b, const PlayerId& owner) {
  return b.owner == owner && b.complete && building_kind_info(b.kind).store;
}

// Candidates around pos from the first ring that has any, else from the
// whole building table; only the owner's buildings can be candidates. The
// rings' grid keys are computed without the world lock (they are the costly
// part); `lookup` reads the world under it, given the ids filed under the
// keys, or none for the whole table. For an owner with few buildings, their
// own buildings' keys are looked up among the ring's instead of every key of
// the ring in the grid, which keeps the lock section short.
template <typename Lookup>
std::vector<Candidate> ring_search(const WorldHandle& world, const Vec3d& pos, const PlayerId& owner, Lookup lookup) {
  for (const double radius : {kStoreSearchNear, kStoreSearchFar}) {
    // Sorted for the owner's look-ups; the candidates are ordered later anyway.
    auto keys = nav::building_grid_keys_around(pos, radius);
    std::sort(keys.begin(), keys.end());
    WorldGuard w(*world);
    const auto owned = w->buildings_by_owner.find(owner);
    if (owned == w->buildings_by_owner.end()) return {};
    std::vector<std::uint64_t> ids;
    if (owned->second.size() * 4 < keys.size()) {
      // The records first, in look-ups that do not wait for one another (their
      // cache misses overlap), then their cells.
      std::vector<std::pair<std::uint64_t, const protocol::BuildingRecord*>> records;
      records.reserve(owned->second.size());
      for (const std::uint64_t id : owned->second) {
        if (const auto b = w->buildings.find(id); b != w->buildings.end()) records.emplace_back(id, &b->second);
      }
      for (const auto& [id, record] : records) {
        if (std::binary_search(keys.begin(), keys.end(), grid626_cell(record->at))) ids.push_back(id);
      }
    } else {
      for (const std::uint64_t key : keys) {
        if (const auto it = w->building_grid.find(key); it != w->building_grid.end())
          ids.insert(ids.end(), it->second.begin(), it->second.end());
      }
    }
    auto found = lookup(*w, std::optional(std::move(ids)));
    if (!found.empty()) return found;
  }
  WorldGuard w(*world);
  return lookup(*w, std::optional<std::vector<std::uint64_t>>());
}

// A kind's inputs without zero amounts, one entry per resource (summed, saturating).
protocol::Stock merged_inputs(BuildingKind kind) {
  protocol::Stock out;
  for (const auto& e : *protocol::balance::building_inputs(kind)) {
    if (e.amount == 0) continue;
    auto it = std::find_if(out.begin(), out.end(), [&](const auto& o) { return o.resource == e.resource; });
    if (it == out.end()) {
      out.push_back(e);
    } else {
      it->amount = static_cast<std::uint32_t>(
          std::min<std::uint64_t>(std::uint64_t{it->amount} + e.amount, std::numeric_limits<std::uint32_t>::max()));
    }
  }
  return out;
}

}  // namespace

void plan_unload(const WorldHandle& world, const nav::NavContext& nav, std::uint64_t unit, std::uint64_t generation) {
  Vec3d pos{0.0};
  PlayerId owner{};
  {
    WorldGuard w(*world);
    if (unit_generation(*w, unit) != generation) return;
    const auto u = w->units.find(unit);
    if (u == w->units.end()) return;
    pos = unit_position_now(u->second, w->game_time);
    owner = u->second.owner;
  }
  auto candidates = ring_search(world, pos, owner, [&](const WorldState& w, const std::optional<std::vector<std::uint64_t>>& ids) {
    std::vector<Candidate> out;
    auto keep = [&](std::uint64_t id, const protocol::BuildingRecord& b) {
      if (qualifies_as_store(b, owner)) out.push_back({id, server::unit(b.at), b.kind});
    };
    if (ids) {
      for (const std::uint64_t id : *ids) {
        if (const auto b = w.buildings.find(id); b != w.buildings.end()) keep(id, b->second);
      }
    } else {
      for (const auto& [id, b] : w.buildings) keep(id, b);
    }
    return out;
  });
  const auto work_ptr = protocol::balance::current_balance();
  const auto& work = work_ptr->work;
  auto trip = first_reachable(nav, pos, candidates, work.warehouse_try_k);

  WorldGuard w(*world);
  if (unit_generation(*w, unit) != generation) return;
  const double now = w->game_time;
  const auto job = w->unit_jobs.find(unit);
  if (trip) {
    if (job != w->unit_jobs.end()) job->second.warehouse = candidates[trip->candidate].building;
    send_unit_on_path(*w, unit, std::move(trip->walk), trip->stand, UnitActivity::Carrying, JobPhase::ToWarehouse, now);
    return;
  }
  if (job != w->unit_jobs.end()) job->second.phase = JobPhase::PlanUnload;
  const auto u = w->units.find(unit);
  if (u == w->units.end()) return;
  u->second.activity = UnitActivity::Waiting;
  send_unit_update_in_view(*w, u->second);
  std::uint32_t attempts = 1;
  if (job != w->unit_jobs.end()) {
    if (job->second.attempts < std::numeric_limits<std::uint32_t>::max()) ++job->second.attempts;
    attempts = job->second.attempts;
  }
  schedule_unit_wakeup(*w, unit,
                       now + retry_delay(work.warehouse_retry_secs, attempts, work.retry_backoff_max_secs));
}

void plan_supply(const WorldHandle& world, const nav::NavContext& nav, std::uint64_t unit, std::uint64_t generation) {
  Vec3d pos{0.0};
  PlayerId owner{};
  std::uint64_t site = 0;
  protocol::Stock wanted;
  {
    WorldGuard w(*world);
    if (unit_generation(*w, unit) != generation) return;
    const auto u = w->units.find(unit);
    const auto job = w->unit_jobs.find(unit);
    if (u == w->units.end() || job == w->unit_jobs.end() || !job->second.site) return;
    site = *job->second.site;
    const auto b = w->buildings.find(site);
    bool finished = b == w->buildings.end();
    if (!finished && std::holds_alternative<UnitOrder::Work>(job->second.order.value)) {
      finished = !b->second.complete;
      if (!finished) wanted = merged_inputs(b->second.kind);
    } else if (!finished) {
      finished = b->second.complete || stock_total(b->second.owed) == 0;
      wanted = b->second.owed;
    }
    if (finished) {
      // Ended in the same lock section that found it finished: an order given
      // meanwhile has a newer generation and never reaches this point.
      end_unit_job(*w, unit);
      return;
    }
    pos = unit_position_now(u->second, w->game_time);
    owner = u->second.owner;
  }
  auto candidates = ring_search(world, pos, owner, [&](const WorldState& w, const std::optional<std::vector<std::uint64_t>>& ids) {
    std::vector<Candidate> out;
    StoreSearch search = ids ? StoreSearch(*ids, owner, site, wanted) : StoreSearch(w, owner, site, wanted);
    while (const auto hit = search.next(w)) {
      const auto& stock = w.buildings.at(hit->building).contents;
      for (const auto& want : wanted) {
        if (want.amount != 0 && stock_amount(stock, want.resource) != 0)
          out.push_back({hit->building, hit->position, hit->kind, want.resource});
      }
    }
    return out;
  });
  const auto work_ptr = protocol::balance::current_balance();
  const auto& work = work_ptr->work;
  auto trip = first_reachable(nav, pos, candidates, work.warehouse_try_k);

  WorldGuard w(*world);
  if (unit_generation(*w, unit) != generation) return;
  const double now = w->game_time;
  const auto job = w->unit_jobs.find(unit);
  if (trip) {
    const Candidate& c = candidates[trip->candidate];
    if (job != w->unit_jobs.end()) {
      job->second.supply = c.building;
      job->second.wanted = static_cast<std::uint8_t>(c.resource);
    }
    send_unit_on_path(*w, unit, std::move(trip->walk), trip->stand, UnitActivity::Walking, JobPhase::ToSupply, now);
    return;
  }
  stop_unit_activity(*w, unit);
  if (job != w->unit_jobs.end()) job->second.phase = JobPhase::PlanSupply;
  if (w->units.contains(unit)) schedule_unit_wakeup(*w, unit, now + work.supply_retry_secs);
}

void plan_site_trip(const WorldHandle& world, const nav::NavContext& nav, std::uint64_t unit,
                    std::uint64_t generation) {
  Vec3d pos{0.0}, site_at{0.0};
  BuildingKind site_kind = BuildingKind::Warehouse;
  {
    WorldGuard w(*world);
    if (unit_generation(*w, unit) != generation) return;
    const auto u = w->units.find(unit);
    const auto job = w->unit_jobs.find(unit);
    if (u == w->units.end() || job == w->unit_jobs.end() || !job->second.site) return;
    const auto b = w->buildings.find(*job->second.site);
    if (b == w->buildings.end() || b->second.complete || stock_total(b->second.owed) == 0) {
      // Nothing left to bring: the load goes with the job.
      end_unit_job(*w, unit);
      return;
    }
    pos = unit_position_now(u->second, w->game_time);
    site_at = server::unit(b->second.at);
    site_kind = b->second.kind;
  }
  std::optional<Walk> walk;
  const auto stand = nav::approach_spot(nav, site_at, pos, approach_distance(nav, site_kind));
  if (stand) {
    if (auto path = nav::find_path(nav, pos, *stand); path && path->size() >= 2) walk = prepare_walk(std::move(*path));
  }

  WorldGuard w(*world);
  if (unit_generation(*w, unit) != generation) return;
  const double now = w->game_time;
  if (walk) {
    send_unit_on_path(*w, unit, std::move(*walk), *stand, UnitActivity::Carrying, JobPhase::ToSite, now);
    return;
  }
  const auto u = w->units.find(unit);
  if (u != w->units.end()) {
    u->second.activity = UnitActivity::Waiting;
    send_unit_update_in_view(*w, u->second);
  }
  if (const auto job = w->unit_jobs.find(unit); job != w->unit_jobs.end()) job->second.phase = JobPhase::PlanSiteTrip;
  if (u != w->units.end())
    schedule_unit_wakeup(*w, unit, now + protocol::balance::current_balance()->work.site_retry_secs);
}

}  // namespace quarn::server
