#include "quarn/server/sim_step.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

#include "quarn/core/log.hpp"
#include "quarn/protocol/balance/state.hpp"
#include "quarn/server/balance.hpp"
#include "quarn/server/felled_trees.hpp"
#include "quarn/server/outbox.hpp"
#include "quarn/server/settlement_life.hpp"
#include "quarn/server/settlement_step.hpp"
#include "quarn/server/settlement_views.hpp"
#include "quarn/server/unit_orders.hpp"
#include "quarn/server/view_updates.hpp"
#include "quarn/server/world_geometry.hpp"

namespace quarn::server {
namespace {

auto logger() { return core::log("quarn_server::sim"); }

bool marked_for_saving(const WorldState& w) {
  return w.world_dirty || w.overlays_dirty || w.travellers_dirty || !w.dirty_settlements.empty();
}

// From this many units the walks are checked on several threads.
constexpr std::size_t kParallelSettleUnits = 20000;

// Ends the walks over before `now` where they stopped, returning the units.
// The table is walked by a few threads, each over its share of the buckets
// and changing only the routes in them (a pass through every unit's record is
// bound by memory, not by arithmetic); one thread when threads cannot start.
std::vector<std::uint64_t> end_finished_walks(WorldState& world, double now) {
  auto& units = world.units;
  auto scan = [&](std::size_t from, std::size_t to, std::vector<std::uint64_t>& out) {
    for (std::size_t b = from; b < to; ++b) {
      for (auto it = units.begin(b); it != units.end(b); ++it) {
        auto& route = it->second.route;
        if (route.points.size() < 2) continue;
        const double arrival = route.speed > 0.0 ? route.depart + path_length(route.points) / route.speed : route.depart;
        if (!(now > arrival)) continue;
        const Vec3d last = route.points.back();
        route.points.assign(1, last / std::max(core::length3(last), 1e-12));
        route.depart = 0.0;
        route.speed = 0.0;
        out.push_back(it->first);
      }
    }
  };
  const std::size_t buckets = units.bucket_count();
  const std::size_t threads =
      units.size() < kParallelSettleUnits ? 1 : std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 4);
  std::vector<std::vector<std::uint64_t>> found(threads);
  std::vector<std::exception_ptr> failures(threads);
  std::vector<std::thread> workers;
  std::size_t started = 1;
  for (; started < threads; ++started) {
    try {
      workers.emplace_back([&, k = started] {
        try {
          scan(buckets * k / threads, buckets * (k + 1) / threads, found[k]);
        } catch (...) {
          failures[k] = std::current_exception();
        }
      });
    } catch (const std::system_error&) {
      break;
    }
  }
  // The calling thread takes the first share and every share no thread took.
  try {
    scan(0, buckets / threads, found[0]);
    scan(buckets * started / threads, buckets, found[0]);
  } catch (...) {
    failures[0] = std::current_exception();
  }
  for (auto& t : workers) t.join();
  for (const auto& f : failures) {
    if (f) std::rethrow_exception(f);
  }
  std::vector<std::uint64_t> out = std::move(found[0]);
  for (std::size_t k = 1; k < started; ++k) out.insert(out.end(), found[k].begin(), found[k].end());
  return out;
}

}  // namespace

void settle_finished_paths(WorldState& world) {
  for (const std::uint64_t id : end_finished_walks(world, world.game_time)) forget_unit_path_cells(world, id);
}

bool sim_step(const WorldHandle& world, const nav::NavContext& nav, std::uint64_t tick, double dt) {
  bool frozen = false;
  {
    WorldGuard w(*world);
    frozen = w->clock_frozen;
  }
  double now = 0.0;
  {
    WorldGuard w(*world);
    const double step = frozen ? 0.0 : dt * w->clock_rate;
    const double moved = std::max(0.0, w->game_time + step);
    // A clock that cannot be read as a time keeps its last value.
    if (std::isfinite(moved)) w->game_time = moved;
    now = w->game_time;
  }
  // The balance text is large: built and encoded without the world lock.
  Frame balance;
  if (protocol::balance::expire_balance_events(now)) {
    balance = encode_frame(protocol::ServerMsg::BalanceJson{balance_json_text()});
    logger()->info("taratura: un evento è scaduto, si torna ai valori di base");
  }
  {
    WorldGuard w(*world);
    if (balance) broadcast_frame(*w, balance);
    broadcast_to_clients(*w, protocol::ServerMsg::Clock{w->game_time, w->clock_rate});
    send_visible_world(*w);
  }
  send_settlement_views(world);
  update_live_settlements(world, nav);
  step_due_settlements(world, nav);

  WorldGuard w(*world);
  if (tick % kSweepTicks != 0) {
    // Trees grow back on the ticks between sweeps, a bounded batch each; the
    // next sweep saves them (they mark the overlays).
    const auto regrown = regrow_trees(*w, nav, w->game_time);
    if (!regrown.empty()) {
      logger()->debug("bosco: {} alberi ricresciuti", regrown.size());
      send_regrown_trees(*w, regrown);
      w->overlays_dirty = true;
    }
    return false;
  }
  settle_finished_paths(*w);
  return marked_for_saving(*w);
}

}  // namespace quarn::server
