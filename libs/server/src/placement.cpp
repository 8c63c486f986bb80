/*
 * Carries out a player's order to place a building, in stages that hold the world lock only where
 * the world is read or changed. Territory is checked under the lock, the ground without it, then
 * clearance is checked and the building inserted under one lock. After that its cells are blocked,
 * clients in view are told, builders get their orders and units are rerouted. A refusal at any
 * check is sent to the player and ends the task.
 */
#include "quarn/server/placement.hpp"

#include "quarn/core/log.hpp"
#include "quarn/protocol/balance/lookups.hpp"
#include "quarn/protocol/handshake.hpp"
#include "quarn/server/building_kinds.hpp"
#include "quarn/server/buildings.hpp"
#include "quarn/server/nav/walkability.hpp"
#include "quarn/server/replies.hpp"
#include "quarn/server/reroute.hpp"
#include "quarn/server/settlements.hpp"
#include "quarn/server/site_rules.hpp"
#include "quarn/server/unit_orders.hpp"
#include "quarn/server/view_updates.hpp"
#include "quarn/server/world_geometry.hpp"

namespace quarn::server {

void place_building_task(const WorldHandle& world, nav::NavContext& nav, const PlayerId& sender, Placement p) {
  // Too many points are dropped with only a debug line; the player gets no reply.
  if (p.points.size() > kMaxSitePoints) {
    core::log("quarn_server")
        ->debug("costruzione di [{}] con {} punti: ignorata", protocol::short_identity_hex(sender), p.points.size());
    return;
  }
  const Vec3d n = unit(p.position);
  std::uint64_t seed = 0;
  std::unordered_set<core::CellId> felled;
  Refusal refusal;
  {
    WorldGuard w(*world);
    if (!w->game_started) return;
    refusal = check_site_territory(*w, sender, p.kind, n);
    seed = w->config.world_seed;
    // Collected while the lock is held, so that the ground check can run without it.
    if (!refusal) felled = felled_trees_near(*w, n, 0.6 + raw_footprint(nav, p.kind));
  }
  if (!refusal) refusal = check_site_ground(nav, seed, p.kind, n, felled);
  if (refusal) {
    send_placement_rejected(world, sender, *refusal);
    return;
  }
  auto cells = footprint_cells(nav, n, p.kind, p.heading);
  protocol::BuildingRecord record;
  {
    WorldGuard w(*world);
    // The lock was released in between, so the state is asked again. Clearance and insertion share
    // this guard, so no other building can slip in between them.
    if (!w->game_started) return;
    refusal = check_site_clearance(*w, nav, p.kind, n);
    if (!refusal) {
      const SiteYield yield = site_yield(nav, p.kind, n);
      NewBuilding b;
      b.owner = sender;
      b.kind = p.kind;
      b.position = p.position;
      b.points = std::move(p.points);
      b.heading = p.heading;
      b.yield_factor = yield.factor;
      b.crop = yield.crop;
      b.cells = cells;
      // A kind that costs nothing to build is complete at once, and its builders get no order
      // below.
      b.complete = protocol::balance::building_build_cost(p.kind)->empty();
      record = insert_building(*w, std::move(b));
      if (p.kind == protocol::BuildingKind::TownHall) found_settlement(*w, record.id);
    }
  }
  if (refusal) {
    send_placement_rejected(world, sender, *refusal);
    return;
  }
  // Must come before the reroute below, so that new routes are sought with the footprint already
  // blocked.
  nav::block_cells(nav, cells);
  {
    WorldGuard w(*world);
    send_building_update_in_view(*w, record);
    attach_building_to_settlement(*w, record.id);
    if (!record.complete && !p.builders.empty()) {
      const auto ordered = order_units(*w, p.builders, sender, protocol::UnitOrder::Build{record.id}, w->game_time);
      send_unit_updates_in_view(*w, ordered);
      for (const auto& u : ordered) mark_unit_for_saving(*w, u.id);
    }
  }
  reroute_units(world, nav, n, cells);
}

}  // namespace quarn::server
