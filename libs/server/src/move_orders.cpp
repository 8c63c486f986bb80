/*
 * Carries out a player's order to move a group of units. The world is locked briefly to copy the
 * units' positions, the game time and the sender's path budget, then the paths are searched
 * without the lock. A small group gets one search per unit, a larger one a search per cluster,
 * with the members offset from its path. The lock is taken again to store the routes, and units
 * that have since gone or changed owner are skipped.
 */
#include "quarn/server/move_orders.hpp"

#include <cmath>

#include "quarn/core/log.hpp"
#include "quarn/protocol/balance/lookups.hpp"
#include "quarn/protocol/geometry.hpp"
#include "quarn/protocol/handshake.hpp"
#include "quarn/server/nav/group_paths.hpp"
#include "quarn/server/nav/path_search.hpp"
#include "quarn/server/replies.hpp"
#include "quarn/server/settlements.hpp"
#include "quarn/server/unit_orders.hpp"
#include "quarn/server/view_updates.hpp"
#include "quarn/server/world_geometry.hpp"

namespace quarn::server {
namespace {

constexpr double kSpotSpacing = 0.4;  // planet units between standing spots and formation places
// In radians. Turning by this angle from one member to the next, while the radius grows with the
// square root of the index, spreads a cluster evenly with no two members in line.
constexpr double kGoldenAngle = 2.399963229728653;

struct PlannedMove {
  std::uint64_t id;
  std::vector<Vec3d> path;
  double speed;
  Vec3d goal;
};

}  // namespace

// The zone a villager may be sent within, found through its home building. None means no limit:
// other kinds of unit, villagers without a home, and homes that are neither a capital with a
// territory nor a town hall. A capital whose owner has no territory still falls through to the
// town hall check.
std::optional<nav::WorkZone> unit_home_zone(const WorldState& world, std::uint64_t id) {
  const auto u = world.units.find(id);
  if (u == world.units.end() || u->second.kind != protocol::UnitKind::Villager) return std::nullopt;
  const auto home = world.unit_homes.find(id);
  if (home == world.unit_homes.end()) return std::nullopt;
  const auto b = world.buildings.find(home->second);
  if (b == world.buildings.end()) return std::nullopt;
  if (b->second.capital) {
    if (const auto t = territory_of(world, b->second.owner)) return nav::WorkZone{t->centre, t->radius};
  }
  if (b->second.kind == protocol::BuildingKind::TownHall) return nav::WorkZone{unit(b->second.at), kZoneRadius};
  return std::nullopt;
}

// Drops units that cannot obey without reporting them, and keeps the order of `ids`, which later
// decides who goes when the budget is short. The caller must hold the world lock.
std::vector<MovableUnit> movable_units(const WorldState& world, const PlayerId& sender,
                                       const std::vector<std::uint64_t>& ids, const Vec3d& target, double now) {
  std::vector<MovableUnit> out;
  const Vec3d d = unit(target);
  for (const std::uint64_t id : ids) {
    const auto u = world.units.find(id);
    if (u == world.units.end() || u->second.owner != sender || u->second.route.points.empty()) continue;
    // The target is tested, not the unit's own position, so a villager outside its zone can still
    // be called back. A target exactly on the edge is allowed.
    if (const auto z = unit_home_zone(world, id); z && z->radius < surface_distance(z->centre, d)) continue;
    // Formation places are spread over the group's extent: a unit nowhere cannot join it.
    const Vec3d p = protocol::position_on_path(u->second.route, now, kPlanet).position;
    if (!placed(p)) continue;
    out.push_back({id, u->second.kind, p});
  }
  return out;
}

void move_order_task(const WorldHandle& world, const nav::NavContext& nav, const PlayerId& sender,
                     const std::vector<std::uint64_t>& ids, const Vec3d& target) {
  const Vec3d d = unit(target);
  double t0 = 0.0;
  std::vector<MovableUnit> m;
  // A shared pointer, so the budget outlives the lock even if the client leaves during the search.
  // It stays null when the sender is not connected, and then no limit applies.
  std::shared_ptr<PathBudget> budget;
  {
    WorldGuard w(*world);
    t0 = w->game_time;
    m = movable_units(*w, sender, ids, target, t0);
    if (const auto c = w->clients.find(sender); c != w->clients.end()) budget = c->second.path_budget;
  }
  if (m.empty()) {
    send_placement_rejected(world, sender, kMoveRefused);
    return;
  }
  // The budget counts units (each gets a path of its own, searched or offset
  // from its cluster's): past it, the first units go and the rest stay.
  if (budget) {
    const std::size_t granted = budget->take_up_to(m.size());
    if (granted < m.size()) {
      core::log("quarn_server")
          ->debug("move di [{}]: {} unità su {} entro le ricerche di percorso", protocol::short_identity_hex(sender),
                  granted, m.size());
      WorldGuard w(*world);
      send_notice(*w, sender, kMoveBudgetSpent);
    }
    if (granted == 0) return;
    m.resize(granted);
  }
  const std::size_t n = m.size();
  // The spacing is divided by the planet's radius because the spots are sought on the unit sphere.
  const auto spots = nav::free_spots_around(nav, d, n, kSpotSpacing / kPlanet);
  if (spots.empty()) {
    core::log("quarn_server")->debug("move: meta in acqua senza quarn vicina, ordine ignorato");
    return;
  }
  // With fewer spots than units the spots are shared in turn: of 5 units on 3 spots, units 3 and 4
  // get spots 0 and 1.
  auto goal_of = [&](std::size_t k) { return spots[k % spots.size()]; };

  std::vector<std::vector<std::size_t>> clusters;
  if (n > kMaxClusters) {
    std::vector<Vec3d> positions;
    for (const auto& u : m) positions.push_back(u.position);
    clusters = nav::formation_offsets(positions, kMaxClusters);
  }

  std::vector<std::optional<nav::Path>> paths(n);
  if (n <= kMaxClusters) {
    std::vector<nav::PathJob> jobs;
    for (std::size_t k = 0; k < n; ++k) jobs.push_back({m[k].position, goal_of(k)});
    paths = nav::plan_paths(nav, jobs);
  } else {
    std::vector<nav::PathJob> jobs;
    for (const auto& cluster : clusters) {
      Vec3d sum(0.0);
      for (const std::size_t k : cluster) sum += m[k].position;
      // Normalising the sum gives the cluster's middle direction without dividing by its size.
      // Jobs are pushed in cluster order, so group[c] below belongs to clusters[c].
      jobs.push_back({unit(sum), d});
    }
    const auto group = nav::plan_paths(nav, jobs);
    for (std::size_t c = 0; c < clusters.size(); ++c) {
      for (std::size_t l = 0; l < clusters[c].size(); ++l) {
        const std::size_t k = clusters[c][l];
        // Member 0 has radius 0 and keeps to the cluster's path; member 1 stands 0.4 planet units
        // off it, member 4 stands 0.8.
        const double r = kSpotSpacing * std::sqrt(static_cast<double>(l));
        const double side = r * std::cos(l * kGoldenAngle), forward = r * std::sin(l * kGoldenAngle);
        if (group[c]) {
          paths[k] = nav::offset_path(nav, m[k].position, *group[c], goal_of(k), side, forward);
        } else if (!budget || budget->take_up_to(1) == 1) {
          // The cluster found no way: each member searches on its own, as long as the budget lasts.
          paths[k] = nav::find_path(nav, m[k].position, goal_of(k));
        }
      }
    }
  }

  std::vector<PlannedMove> planned;
  for (std::size_t k = 0; k < n; ++k) {
    if (!paths[k]) continue;
    // The length must be read before the path is moved into the plan on the next statement.
    const double speed = protocol::balance::balance_kind_value(m[k].kind, path_length(*paths[k]));
    planned.push_back({m[k].id, std::move(*paths[k]), speed, unit(goal_of(k))});
  }
  if (planned.empty()) return;

  WorldGuard w(*world);
  std::vector<protocol::UnitRecord> updated;
  for (auto& p : planned) {
    // Taken before the path is moved into the route below, which leaves p.path unusable.
    auto cells = cells_along_path(p.path);
    const auto u = w->units.find(p.id);
    if (u == w->units.end() || u->second.owner != sender) continue;
    // The route starts at t0, the time at which its first position was computed, so the time spent
    // searching does not hold the unit back.
    u->second.route = protocol::Route{std::move(p.path), t0, p.speed};
    updated.push_back(u->second);
    record_unit_path(*w, p.id, p.goal, std::move(cells));
  }
  send_unit_updates_in_view(*w, updated);
  for (const auto& u : updated) mark_unit_for_saving(*w, u.id);
}

}  // namespace quarn::server
