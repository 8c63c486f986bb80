/*
 * Gives new routes to units whose path runs over cells that have just been blocked. The work has
 * three stages: candidates are copied out of the world under a guard, their new paths are searched
 * for without it, and the results are installed under a second guard. The world can change between
 * the two guards, so the last stage looks each unit up again and compares its route with the copy
 * taken at the start. Changed units then get their path index, job wake-up, save mark and client
 * update brought into line.
 */
#include "quarn/server/reroute.hpp"

#include <algorithm>
#include <cmath>

#include "quarn/core/log.hpp"
#include "quarn/protocol/balance/lookups.hpp"
#include "quarn/protocol/geometry.hpp"
#include "quarn/server/nav/path_search.hpp"
#include "quarn/server/unit_orders.hpp"
#include "quarn/server/view_updates.hpp"
#include "quarn/server/world_geometry.hpp"

namespace quarn::server {
namespace {

constexpr double kCoarseStep = 0.0030679615757712823;    // pi / 1024, one coarse cell at a face centre
// Largest angle between neighbouring samples in path_crosses_cells; a wider step could jump over a
// blocked fine cell.
constexpr double kFineHalfCell = 4.7936899621426287e-05;  // (pi / 2) / 32768

struct Candidate {
  std::uint64_t id;
  Vec3d position;
  Vec3d goal;
  protocol::UnitKind kind;
  std::vector<Vec3d> path;
  protocol::Route seen;  // the route as collected, to notice a newer one
};

struct Replan {
  std::uint64_t id;
  protocol::Route route;
  double length;
  protocol::Route seen;
};

}  // namespace

// Samples a 3 by 3 grid on the tangent plane, one coarse step apart. Samples can fall in the same
// cell, so the result is sorted and holds at most nine different ids.
std::vector<std::uint64_t> coarse_cells_around(const Vec3d& point) {
  const Vec3d n = unit(point);
  const core::TangentFrame f = core::tangent_frame(n);
  std::vector<std::uint64_t> cells;
  for (double a = -1; a <= 1; ++a)
    for (double b = -1; b <= 1; ++b) cells.push_back(coarse_cell(unit(n + (a * f.t1 + b * f.t2) * kCoarseStep)));
  std::sort(cells.begin(), cells.end());
  cells.erase(std::unique(cells.begin(), cells.end()), cells.end());
  return cells;
}

// A unit listed under several of the cells is returned once, at its first appearance.
std::vector<std::uint64_t> units_on_cells(const WorldState& world, std::span<const std::uint64_t> cells) {
  IdSet seen;
  std::vector<std::uint64_t> out;
  for (const std::uint64_t c : cells) {
    const auto it = world.cell_paths.find(c);
    if (it == world.cell_paths.end()) continue;
    for (const std::uint64_t u : it->second) {
      if (seen.insert(u).second) out.push_back(u);
    }
  }
  return out;
}

bool path_crosses_cells(std::span<const Vec3d> points, const nav::CellSet& cells) {
  if (points.size() < 2 || cells.empty()) return false;
  for (std::size_t k = 1; k < points.size(); ++k) {
    const Vec3d a = unit(points[k - 1]), b = unit(points[k]);
    const double steps = std::ceil(core::angle_between(a, b) / kFineHalfCell);
    // Even an angle of pi gives only about 65536 steps, well below the cap. Two equal points give
    // 0 steps and still get n = 1, which keeps the division by n valid.
    const long n = steps >= 1.0 ? static_cast<long>(std::min(steps, 1e6)) : 1;
    // The first segment starts at s = 1, so the path's own starting point is not tested and a
    // blocked cell there does not count by itself.
    for (long s = k == 1 ? 1 : 0; s <= n; ++s) {
      const double t = static_cast<double>(s) / static_cast<double>(n);
      if (cells.contains(fine_cell(unit((1.0 - t) * a + t * b)))) return true;
    }
  }
  return false;
}

void reroute_units(const WorldHandle& world, const nav::NavContext& nav, const Vec3d& centre,
                   std::span<const std::uint64_t> cells) {
  const nav::CellSet blocked(cells.begin(), cells.end());
  if (blocked.empty()) return;
  // Only units indexed on these coarse cells are looked at, so the blocked cells have to lie close
  // to the centre.
  const auto around = coarse_cells_around(centre);
  std::vector<Candidate> candidates;
  double now = 0.0;
  {
    WorldGuard w(*world);
    now = w->game_time;
    for (const std::uint64_t id : units_on_cells(*w, around)) {
      const auto u = w->units.find(id);
      const auto goal = w->path_goals.find(id);
      if (u == w->units.end() || goal == w->path_goals.end() || u->second.route.points.empty()) continue;
      candidates.push_back({id, protocol::position_on_path(u->second.route, now, kPlanet).position, goal->second,
                            u->second.kind, u->second.route.points, u->second.route});
    }
  }
  std::vector<Replan> replans;
  for (auto& c : candidates) {
    if (!path_crosses_cells(c.path, blocked)) continue;
    auto path = nav::find_path(nav, c.position, unit(c.goal));
    Replan r{c.id, {}, 0.0, std::move(c.seen)};
    // With no usable path the unit is halted where it stood at `now`, on a route of one point and
    // length 0.
    if (!path || path->size() < 2) {
      r.route = protocol::single_point_path(unit(c.position));
    } else {
      r.length = path_length(*path);
      r.route.points = std::move(*path);
      // The route departs at the time its starting position was computed, so the time spent
      // searching counts as travel.
      r.route.depart = now;
    }
    r.route.speed = protocol::balance::balance_kind_value(c.kind, r.length);
    replans.push_back(std::move(r));
  }
  if (replans.empty()) return;

  WorldGuard w(*world);
  const double now2 = w->game_time;
  std::vector<protocol::UnitRecord> updated;
  for (auto& r : replans) {
    const auto u = w->units.find(r.id);
    if (u == w->units.end()) continue;
    // Another task gave the unit a newer path meanwhile: that one already avoids the site.
    if (u->second.route != r.seen) continue;
    // Cells, speed and arrival are all taken from r.route before it is moved into the unit below.
    auto cells_now = cells_along_path(r.route.points);
    const bool moving = r.route.speed > 0;
    // A route leaving at 100 with length 6 and speed 2 arrives at 100 + 6 / 2 = 103.
    const double arrival = moving && r.route.points.size() >= 2 ? r.route.depart + r.length / r.route.speed
                                                                 : r.route.depart;
    const auto goal = w->path_goals.find(r.id);
    const bool stand = !moving || goal == w->path_goals.end();
    u->second.route = std::move(r.route);
    updated.push_back(u->second);
    if (stand) {
      forget_unit_path_cells(*w, r.id);
    } else {
      record_unit_path(*w, r.id, goal->second, std::move(cells_now));
    }
    if (const auto job = w->unit_jobs.find(r.id); job != w->unit_jobs.end()) {
      bump_unit_generation(*w, r.id);
      double wake = arrival;
      if (!moving) {
        // A halted unit has no arrival to wait for, so it plans again at once: unloading if it
        // carries something, otherwise new work. A moving unit keeps its phase and wakes on
        // arrival.
        job->second.phase = u->second.carried.empty() ? JobPhase::PlanWork : JobPhase::PlanUnload;
        wake = now2;
      }
      schedule_unit_wakeup(*w, r.id, wake);
    }
    mark_unit_for_saving(*w, r.id);
  }
  send_unit_updates_in_view(*w, updated);
  core::log("quarn_server")->debug("invalidazione: {} unità re-instradate", updated.size());
}

}  // namespace quarn::server

