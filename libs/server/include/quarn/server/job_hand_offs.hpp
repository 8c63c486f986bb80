#pragma once
// The small changes through which the jobs step and its planners move a
// villager's job on: a walk with its arrival wake-up, a timed phase, the end
// of a job, an idle pause. Each one that changes what clients see sends the
// unit to the clients that have it in view. World lock held by every caller,
// except for `prepare_walk`, which needs no world.

#include <cstdint>
#include <vector>

#include "quarn/protocol/records.hpp"
#include "quarn/server/world_state.hpp"

namespace quarn::server {

// Where the unit stands at `now` (a unit vector).
Vec3d unit_position_now(const protocol::UnitRecord& unit, double now);

// A path with what the world needs of it: the coarse cells it crosses and its
// length in planet units. Made before the world lock is taken.
struct Walk {
  std::vector<Vec3d> path;
  std::vector<std::uint64_t> cells;
  double length = 0.0;
};
Walk prepare_walk(std::vector<Vec3d> path);

// Walks the unit along the walk's path from `start` at the villagers' speed
// for its length, indexed under the cells it crosses; its job takes `phase`
// with `attempts` back to 0, and it wakes up on arrival. Nothing for a
// missing unit.
void send_unit_on_path(WorldState& world, std::uint64_t unit, Walk walk, const Vec3d& destination,
                       protocol::UnitActivity activity, JobPhase phase, double start);
// The job's phase and the unit's activity, and a wake-up at `due`.
void set_job_phase(WorldState& world, std::uint64_t unit, JobPhase phase, protocol::UnitActivity activity, double due);
// The job removed (its tree claim released), the unit idle without task or
// goods. Wake-ups already queued are dropped when they come up.
void end_unit_job(WorldState& world, std::uint64_t unit);
// The unit shown idle; its job is untouched.
void stop_unit_activity(WorldState& world, std::uint64_t unit);

// The wait after the n-th consecutive failed plan: base x 2^min(n - 1, 16),
// at most `max` (a NaN maximum leaves the product).
double retry_delay(double base, std::uint32_t attempts, double max);

}  // namespace quarn::server
