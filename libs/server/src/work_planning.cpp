#include <algorithm>
#include <cmath>
#include <optional>
#include <unordered_set>
#include <vector>

#include "quarn/core/cube.hpp"
#include "quarn/protocol/balance/lookups.hpp"
#include "quarn/server/felled_trees.hpp"
#include "quarn/server/job_hand_offs.hpp"
#include "quarn/server/job_planners.hpp"
#include "quarn/server/move_orders.hpp"
#include "quarn/server/nav/group_paths.hpp"
#include "quarn/server/nav/path_search.hpp"
#include "quarn/server/nav/spots.hpp"
#include "quarn/server/nav/walkability.hpp"
#include "quarn/server/settlements.hpp"
#include "quarn/server/unit_orders.hpp"
#include "quarn/server/vein_mining.hpp"
#include "quarn/server/world_geometry.hpp"

namespace quarn::server {
namespace {

using protocol::UnitActivity;
using protocol::UnitOrder;

constexpr double kTreeStandOff = 0.7;    // planet units from a tree's centre
constexpr double kVeinRing = 3.0;        // planet units around a vein
constexpr double kVeinFallbackSpacing = 0.4;
constexpr double kGoldenAngle = 2.399963229728653;
constexpr double kPi = 3.14159265358979323846;

struct Zones {
  std::vector<nav::WorkZone> owner;
  std::optional<nav::WorkZone> home;
  // Inside one of the owner's zones and, for a villager of a settlement, inside its home zone.
  bool hold(const Vec3d& p) const {
    const bool owned = std::any_of(owner.begin(), owner.end(), [&](const nav::WorkZone& z) {
      return std::max(z.radius, 0.0) >= surface_distance(z.centre, p);
    });
    return owned && (!home || home->radius >= surface_distance(home->centre, p));
  }
};

struct Pick {
  std::optional<std::uint64_t> tree;
  std::optional<Vec3d> stand;
  std::optional<nav::Path> path;
};

double path_angle(const nav::Path& path) {
  double sum = 0.0;
  for (std::size_t k = 1; k < path.size(); ++k) sum += core::angle_between(unit(path[k - 1]), unit(path[k]));
  return sum;
}

bool walkable_path(const std::optional<nav::Path>& p) { return p && p->size() >= 2; }

// The candidates of a tree search: the nearest standing, unclaimed trees
// inside the zones, at most `k`, nearest first. Found ring by ring (an eighth
// of the radius, a quarter, a half, all of it), stopping as soon as `k` are
// known: the nearest `k` within a smaller ring are the nearest `k` of the
// whole radius, so a dense forest is not listed tree by tree. When the full
// radius holds no free tree at all, twice the radius is searched once.
std::vector<std::pair<std::uint64_t, Vec3d>> tree_candidates(const WorldHandle& world, const nav::NavContext& nav,
                                                             const Vec3d& pos, std::uint64_t seed, double radius,
                                                             std::size_t k, const Zones& zones) {
  std::vector<std::pair<std::uint64_t, Vec3d>> kept;
  if (k == 0) return kept;
  for (const double r : {radius / 8.0, radius / 4.0, radius / 2.0, radius, 2.0 * radius}) {
    const auto found = trees_around(nav, pos, seed, r);
    bool any_free = false;
    kept.clear();
    // A ring without trees has nothing to check under the lock.
    if (!found.empty()) {
      WorldGuard w(*world);
      const double now = w->game_time;
      for (const auto& tree : found) {
        if (!tree_standing(*w, tree.first, now) || w->claims.contains(tree.first)) continue;
        any_free = true;
        if (zones.hold(tree.second)) kept.push_back(tree);
        if (kept.size() == k) break;
      }
    }
    if (kept.size() == k || (r >= radius && any_free) || r > radius) break;
  }
  return kept;
}

Pick search_tree(const WorldHandle& world, const nav::NavContext& nav, const Vec3d& pos, std::uint64_t seed,
                 const Zones& zones) {
  const auto work_ptr = protocol::balance::current_balance();
  const auto& work = work_ptr->work;
  const double tolerance = work.tree_detour_tolerance;
  const auto candidates = tree_candidates(world, nav, pos, seed, work.tree_search_gu,
                                          static_cast<std::size_t>(std::min<std::uint64_t>(work.tree_candidates_k, 1000)),
                                          zones);
  Pick best;
  double best_length = 0.0;
  bool first = true;
  for (const auto& [tree, at] : candidates) {
    const auto stand = nav::approach_spot(nav, at, pos, kTreeStandOff);
    if (!stand) continue;
    auto path = nav::find_path(nav, pos, *stand);
    if (!walkable_path(path)) continue;
    const double length = path_angle(*path);
    if (first) {
      first = false;
      if (length <= core::angle_between(pos, unit(at)) * tolerance) return {tree, stand, std::move(path)};
    }
    if (!best.tree || length < best_length) {
      best = {tree, stand, std::move(path)};
      best_length = length;
    }
  }
  return best;
}

// The first walkable of 16 spots 3 units around the vein, spread by unit id.
std::optional<Vec3d> vein_stand(const nav::NavContext& nav, const Vec3d& vein, std::uint64_t unit_id) {
  const core::TangentFrame f = core::tangent_frame(vein);
  const double start = static_cast<double>(unit_id) * kGoldenAngle;
  for (int j = 0; j < 16; ++j) {
    const double a = start + j * kPi / 8.0;
    const Vec3d spot = unit(vein + (std::cos(a) * f.t1 + std::sin(a) * f.t2) * (kVeinRing / kPlanet));
    if (nav::point_walkable(nav, spot)) return spot;
  }
  const auto spots = nav::free_spots_around(nav, vein, 1, kVeinFallbackSpacing / kPlanet);
  if (spots.empty()) return std::nullopt;
  return spots.front();
}

}  // namespace

void plan_work(const WorldHandle& world, const nav::NavContext& nav, std::uint64_t unit, std::uint64_t generation) {
  std::size_t kind = 0;
  Vec3d pos{0.0};
  std::optional<std::uint64_t> ordered_tree;
  std::optional<Vec3d> ordered_tree_at, target;
  Zones zones;
  std::uint64_t seed = 0;
  bool fetch_inputs = false;
  // The building worked at, read under the lock; its work spot is found after.
  struct WorkPlace {
    Vec3d at;
    protocol::BuildingKind kind;
    std::uint32_t slot;
    float yaw;
  };
  std::optional<WorkPlace> work_place;
  {
    WorldGuard w(*world);
    if (unit_generation(*w, unit) != generation) return;
    const auto job = w->unit_jobs.find(unit);
    const auto u = w->units.find(unit);
    if (job == w->unit_jobs.end() || u == w->units.end()) return;
    const double now = w->game_time;
    const auto& order = job->second.order.value;
    kind = order.index();
    // A producer that works its inputs sends an empty-handed worker for them first.
    if (const auto* work = std::get_if<UnitOrder::Work>(&order)) {
      const auto b = w->buildings.find(work->building);
      fetch_inputs = b != w->buildings.end() && protocol::balance::building_has_inputs(b->second.kind) &&
                     u->second.carried.empty();
    }
    if (!fetch_inputs) {
      if (!(job->second.started_at > 0.0)) job->second.started_at = now;
      pos = unit_position_now(u->second, now);
      if (const auto tree = job->second.source;
          tree && tree_standing(*w, *tree, now) && !w->claims.contains(*tree)) {
        ordered_tree = tree;
        ordered_tree_at = core::cell_center_dir(*tree);
      }
      if (const auto* mine = std::get_if<UnitOrder::Mine>(&order)) {
        if (const auto v = w->veins.find(mine->vein); v != w->veins.end()) target = server::unit(v->second.position);
      } else if (const auto* work = std::get_if<UnitOrder::Work>(&order)) {
        if (const auto b = w->buildings.find(work->building); b != w->buildings.end())
          work_place = WorkPlace{b->second.at, b->second.kind, work->slot, b->second.yaw};
      }
      zones.owner = player_zones(*w, u->second.owner);
      zones.home = unit_home_zone(*w, unit);
      seed = w->config.world_seed;
    }
  }
  if (fetch_inputs) {
    plan_supply(world, nav, unit, generation);
    return;
  }
  if (work_place)
    target = nav::work_spot(nav, server::unit(work_place->at), work_place->kind, work_place->slot, work_place->yaw);

  Pick pick;
  if (kind == 0) {
    if (ordered_tree && ordered_tree_at && zones.hold(*ordered_tree_at)) {
      // The tree the player named is the pick whether or not a path leads there.
      if (const auto stand = nav::approach_spot(nav, *ordered_tree_at, pos, kTreeStandOff)) {
        pick = {ordered_tree, stand, nav::find_path(nav, pos, *stand)};
      }
    } else {
      pick = search_tree(world, nav, pos, seed, zones);
    }
  } else if (kind == 1 && target && zones.hold(*target)) {
    pick.stand = vein_stand(nav, *target, unit);
    if (pick.stand) pick.path = nav::find_path(nav, pos, *pick.stand);
  } else if (kind == 3 && target && zones.hold(*target)) {
    pick.stand = target;
    pick.path = nav::find_path(nav, pos, *target);
  }

  std::optional<Walk> walk;
  if (walkable_path(pick.path)) walk = prepare_walk(std::move(*pick.path));

  WorldGuard w(*world);
  if (unit_generation(*w, unit) != generation) return;
  const double now = w->game_time;
  auto job = w->unit_jobs.find(unit);
  if (kind == 0 && job != w->unit_jobs.end()) {
    job->second.source.reset();
    if (pick.tree && !tree_free_for(*w, *pick.tree, unit)) {
      // Another villager took the tree meanwhile: plan again at once, without it.
      stop_unit_activity(*w, unit);
      job->second.phase = JobPhase::PlanWork;
      schedule_unit_wakeup(*w, unit, now);
      return;
    }
    if (pick.tree && walk) {
      // The previous claim goes first, or its tree would stay claimed for good.
      if (job->second.claim != pick.tree) release_unit_claim(*w, unit);
      w->claims.insert_or_assign(*pick.tree, unit);
      job->second.claim = pick.tree;
      send_unit_on_path(*w, unit, std::move(*walk), *pick.stand, protocol::UnitActivity::Walking,
                        JobPhase::ToWorkTarget, now);
      return;
    }
  } else if (kind != 0 && walk) {
    send_unit_on_path(*w, unit, std::move(*walk), *pick.stand, protocol::UnitActivity::Walking,
                      JobPhase::ToWorkTarget, now);
    return;
  } else if (kind == 1 && job != w->unit_jobs.end()) {
    const auto* mine = std::get_if<UnitOrder::Mine>(&job->second.order.value);
    if (mine && vein_remaining_amount(*w, mine->vein) == 0) {
      // Nothing left to mine: the villager waits for a new order.
      stop_unit_activity(*w, unit);
      return;
    }
  }
  // Nothing reachable: try again later, waiting twice as long each time.
  if (!w->units.contains(unit)) return;
  stop_unit_activity(*w, unit);
  std::uint32_t attempts = 17;
  if (job != w->unit_jobs.end()) {
    job->second.phase = JobPhase::PlanWork;
    if (job->second.attempts < std::numeric_limits<std::uint32_t>::max()) ++job->second.attempts;
    attempts = job->second.attempts;
  }
  const auto work_ptr = protocol::balance::current_balance();
  const auto& work = work_ptr->work;
  schedule_unit_wakeup(*w, unit, now + retry_delay(work.resource_retry_secs, attempts, work.retry_backoff_max_secs));
}

}  // namespace quarn::server
