#pragma once
// Helpers of the simulation tests: a flat, walkable planet without terrain
// (the navigation fixture's), a world with players' halls, stores and
// villagers, the balance changed for one test, and a clock that jumps from one
// wake-up to the next while the jobs step runs.

#include <functional>
#include <memory>
#include <optional>

#include "nav/nav_fixture.hpp"
#include "quarn/protocol/balance/state.hpp"
#include "quarn/protocol/geometry.hpp"
#include "quarn/server/buildings.hpp"
#include "quarn/server/jobs_step.hpp"
#include "quarn/server/settlements.hpp"
#include "quarn/server/unit_orders.hpp"
#include "quarn/server/world_geometry.hpp"
#include "quarn/server/world_state.hpp"

namespace quarn::server::testing {

// The balance of the process for one test, restored after it.
struct BalanceChange {
  protocol::balance::Balance saved = protocol::balance::balance_snapshot();
  explicit BalanceChange(const std::function<void(protocol::balance::Balance&)>& change) {
    auto b = saved;
    change(b);
    if (!protocol::balance::install_balance(b).ok()) throw std::runtime_error("balance refused");
  }
  ~BalanceChange() { (void)protocol::balance::install_balance(saved); }
  BalanceChange(const BalanceChange&) = delete;
  BalanceChange& operator=(const BalanceChange&) = delete;
};

// The point `units` planet units (along the surface) from `from`, toward
// `angle` radians in its tangent frame.
inline Vec3d beside(const Vec3d& from, double angle, double units) {
  const Vec3d n = unit(from);
  const core::TangentFrame f = core::tangent_frame(n);
  const Vec3d dir = std::cos(angle) * f.t1 + std::sin(angle) * f.t2;
  return unit(std::cos(units / kPlanet) * n + std::sin(units / kPlanet) * dir);
}

// Inserts a building and attaches it to its owner's settlement; a Town Hall
// founds its own.
inline std::uint64_t add_building(SharedWorld& world, const PlayerId& owner, protocol::BuildingKind kind,
                                  const Vec3d& at, bool complete = true) {
  WorldGuard w(world);
  NewBuilding b;
  b.owner = owner;
  b.kind = kind;
  b.position = at;
  b.complete = complete;
  const std::uint64_t id = insert_building(*w, std::move(b)).id;
  if (kind == protocol::BuildingKind::TownHall) found_settlement(*w, id);
  attach_building_to_settlement(*w, id);
  return id;
}

struct SimWorld {
  nav::testing::NavFixture fx;
  std::shared_ptr<nav::NavContext> nav = fx.nav;
  WorldHandle world = std::make_shared<SharedWorld>(ServerConfig{});
  Vec3d home = fx.at(0, 0);

  SimWorld() { fx.install(); }

  std::uint64_t building(const PlayerId& owner, protocol::BuildingKind kind, const Vec3d& at, bool complete = true) {
    return add_building(*world, owner, kind, at, complete);
  }
  // A Town Hall with its settlement, live, owned by `owner`.
  std::uint64_t hall(const PlayerId& owner, const Vec3d& at) {
    const std::uint64_t id = building(owner, protocol::BuildingKind::TownHall, at);
    WorldGuard(*world)->settlements.at(id).live = true;
    return id;
  }
  std::uint64_t villager(const PlayerId& owner, const Vec3d& at, std::optional<std::uint64_t> home_hall = {}) {
    WorldGuard w(*world);
    const std::uint64_t id =
        spawn_unit(*w, owner, protocol::UnitKind::Villager, protocol::single_point_path(unit(at))).id;
    if (home_hall) w->unit_homes.insert_or_assign(id, *home_hall);
    return id;
  }
  template <typename F>
  auto with(F f) {
    WorldGuard w(*world);
    return f(*w);
  }
  UnitJob job(std::uint64_t id) { return with([&](WorldState& w) { return w.unit_jobs.at(id); }); }
  protocol::UnitRecord record(std::uint64_t id) { return with([&](WorldState& w) { return w.units.at(id); }); }
  // The latest live wake-up of the unit after now (the order's own, due now, left aside).
  std::optional<double> wake_after_now(std::uint64_t id) {
    return with([&](WorldState& w) {
      std::optional<double> t;
      for (const auto& e : w.wake_queue.entries()) {
        if (e.unit == id && e.generation == unit_generation(w, id) && e.time > w.game_time && (!t || e.time > *t))
          t = e.time;
      }
      return t;
    });
  }
};

// Moves the clock to the next queued wake-up (never back) and runs one jobs
// step; false when nothing is queued.
inline bool next_jobs_step(const WorldHandle& world, const nav::NavContext& nav) {
  {
    WorldGuard w(*world);
    const WakeEntry* top = w->wake_queue.top();
    if (top == nullptr) return false;
    w->game_time = std::max(w->game_time, top->time);
  }
  run_jobs_step(world, nav);
  return true;
}

// Jobs steps until `done` holds (checked under the lock) or `steps` ran; whether it held.
template <typename Pred>
bool run_jobs_until(const WorldHandle& world, const nav::NavContext& nav, Pred done, int steps = 2000) {
  for (int i = 0; i < steps; ++i) {
    if (WorldGuard w(*world); done(*w)) return true;
    if (!next_jobs_step(world, nav)) break;
  }
  WorldGuard w(*world);
  return done(*w);
}

}  // namespace quarn::server::testing
