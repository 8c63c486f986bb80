/*
 * Moves a unit from one stage of its job to the next: sends it along a path, starts a timed phase,
 * or ends the job. The functions keep the unit's record and its entry in unit_jobs in step, send
 * the change to the clients, and schedule the wake-up at which the job goes on. Ending a job or
 * stopping the activity schedules none.
 */
#include "quarn/server/job_hand_offs.hpp"

#include <algorithm>
#include <cmath>

#include "quarn/protocol/balance/lookups.hpp"
#include "quarn/protocol/geometry.hpp"
#include "quarn/server/unit_orders.hpp"
#include "quarn/server/view_updates.hpp"
#include "quarn/server/world_geometry.hpp"

namespace quarn::server {

// A unit without a route gives the zero vector, which is no point on the surface.
Vec3d unit_position_now(const protocol::UnitRecord& unit, double now) {
  if (unit.route.points.empty()) return Vec3d(0.0);
  return protocol::position_on_path(unit.route, now, kPlanet).position;
}

Walk prepare_walk(std::vector<Vec3d> path) {
  Walk walk;
  walk.cells = cells_along_path(path);
  // The cells and the length have to be worked out before the path is moved into the walk.
  walk.length = path_length(path);
  walk.path = std::move(path);
  return walk;
}

void send_unit_on_path(WorldState& world, std::uint64_t unit, Walk walk, const Vec3d& destination,
                       protocol::UnitActivity activity, JobPhase phase, double start) {
  const auto job = world.unit_jobs.find(unit);
  // Setting off counts as a success, so the count of failed attempts starts again from zero.
  if (job != world.unit_jobs.end()) job->second.attempts = 0;
  const double length = walk.length;
  const double speed = protocol::balance::balance_kind_value(protocol::UnitKind::Villager, length);
  // Without a positive speed or a second point there is no trip, and the unit wakes at start.
  // Otherwise a length of 30 at speed 3 from time 100 gives 110.
  const double arrival = speed > 0.0 && walk.path.size() >= 2 ? start + length / speed : start;
  if (job != world.unit_jobs.end()) job->second.phase = phase;
  const auto it = world.units.find(unit);
  if (it == world.units.end()) return;
  auto& u = it->second;
  u.route = protocol::Route{std::move(walk.path), start, speed};
  u.activity = activity;
  // The lower bound avoids a division by zero when the destination is the zero vector.
  const double len = std::max(core::length3(destination), 1e-12);
  record_unit_path(world, unit, destination / len, std::move(walk.cells));
  send_unit_update_in_view(world, u);
  schedule_unit_wakeup(world, unit, arrival);
}

void set_job_phase(WorldState& world, std::uint64_t unit, JobPhase phase, protocol::UnitActivity activity, double due) {
  if (const auto job = world.unit_jobs.find(unit); job != world.unit_jobs.end()) job->second.phase = phase;
  const auto it = world.units.find(unit);
  if (it == world.units.end()) return;
  it->second.activity = activity;
  send_unit_update_in_view(world, it->second);
  schedule_unit_wakeup(world, unit, due);
}

void end_unit_job(WorldState& world, std::uint64_t unit) {
  // A claim left behind would keep its tree from every villager for good.
  release_unit_claim(world, unit);
  world.unit_jobs.erase(unit);
  const auto it = world.units.find(unit);
  if (it == world.units.end()) return;
  auto& u = it->second;
  u.task.reset();
  u.carried.clear();
  u.activity = protocol::UnitActivity::Idle;
  send_unit_update_in_view(world, u);
}

// Shows the unit as idle but leaves its job and phase in place, unlike end_unit_job.
void stop_unit_activity(WorldState& world, std::uint64_t unit) {
  const auto it = world.units.find(unit);
  if (it == world.units.end()) return;
  it->second.activity = protocol::UnitActivity::Idle;
  send_unit_update_in_view(world, it->second);
}

double retry_delay(double base, std::uint32_t attempts, double max) {
  // The first failure waits the plain base, and each further one doubles it: base 2 with 4
  // attempts gives 2 * 8 = 16. Stopping the exponent at 16 keeps the delay finite for very large
  // counts.
  const int e = static_cast<int>(std::min<std::uint32_t>(attempts == 0 ? 0 : attempts - 1, 16));
  const double delay = base * std::ldexp(1.0, e);
  // A NaN maximum means that there is no upper limit.
  return std::isnan(max) ? delay : std::min(delay, max);
}

}  // namespace quarn::server
