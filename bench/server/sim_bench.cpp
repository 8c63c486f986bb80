// The simulation under load, each figure against its tick's budget:
//  - the jobs tick (budget 100 ms) with 1k, 10k and 20k villagers at work in
//    settlements of 50 (20 felling trees, 10 mining, 10 in the fields, 10
//    building), after a warm-up past the first burst of plans: the step's
//    p50, p99 and worst time, the wake-ups it takes, and how long another
//    task waits for the world lock meanwhile (its p99 and worst wait);
//  - the world step (budget 1 s) with 2k live settlements, 100k villagers,
//    200k felled trees (a tenth due to grow back at once) and 8 clients
//    looking at settlements: a plain tick, which also takes a batch of the
//    trees due, and the 30th tick that settles finished walks instead;
//  - the jobs tick while buildings are laid and cleared and trees felled;
//  - the world step with a full server's clients: 61 players and 200 or 900
//    spectators, all zoomed in on the players' settlements.
// The planet is flat land (every cell walkable) with a forest around each
// settlement in the tree index, as the server has it once its navigation is built.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <ctime>
#include <deque>
#include <memory>
#include <random>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/strand.hpp>

#include "nav/nav_fixture.hpp"
#include "test_inbox.hpp"
#include "quarn/core/tree_index.hpp"
#include "quarn/protocol/balance/state.hpp"
#include "quarn/protocol/geometry.hpp"
#include "quarn/server/buildings.hpp"
#include "quarn/server/felled_trees.hpp"
#include "quarn/server/jobs_step.hpp"
#include "quarn/server/nav/regions.hpp"
#include "quarn/server/nav/walkability.hpp"
#include "quarn/server/settlements.hpp"
#include "quarn/server/sim_step.hpp"
#include "quarn/server/unit_orders.hpp"
#include "quarn/server/view_updates.hpp"
#include "quarn/server/world_geometry.hpp"

namespace quarn::server {
namespace {

using protocol::BuildingKind;
using protocol::Resource;
using protocol::UnitOrder;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kMid = nav::testing::kMid;
constexpr std::uint32_t kSpacing = 330;  // fine cells between settlements (~400 units)
constexpr double kCell = 12742.0 * 1.5707963267948966 / 16384.0;  // planet units per fine cell at a face centre

Vec3d cell_point(double i, double j) {
  return nav::cell_centre({static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(j), 4}, nav::kFineN);
}

// CPU time of every thread of the process so far, in milliseconds: the
// planning's cost apart from how long a busy host keeps its threads waiting.
double process_cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) * 1e-6;
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

// Settlements on a square grid of face 4, each with its own player, hall,
// warehouse, four fields, a vein, five wall sites and a forest around it.
struct Land {
  nav::testing::NavFixture fx;
  WorldHandle world = std::make_shared<SharedWorld>(ServerConfig{});
  std::vector<std::uint64_t> halls;
  std::mt19937_64 rng{11};

  // Without `orders` the villagers stand idle.
  Land(std::size_t settlements, bool orders) {
    fx.install();
    auto trees = std::make_shared<core::TreeIndex>();
    const auto side = static_cast<std::uint32_t>(std::ceil(std::sqrt(static_cast<double>(settlements))));
    const std::uint32_t origin = kMid - side * kSpacing / 2;
    std::uniform_real_distribution<double> u01(0.0, 1.0);
    WorldGuard w(*world);
    for (std::size_t s = 0; s < settlements; ++s) {
      const double ci = origin + (s % side) * kSpacing, cj = origin + (s / side) * kSpacing;
      const auto r = static_cast<int>(140.0 / kCell);
      for (int a = -r; a <= r; ++a) {
        for (int b = -r; b <= r; ++b) {
          const double d = std::hypot(a, b) * kCell;
          if (d > 25.0 && d < 140.0 && u01(rng) < 0.05)
            trees->set_tree(4, static_cast<std::uint32_t>(ci + a), static_cast<std::uint32_t>(cj + b), true);
        }
      }
      PlayerId owner{};
      owner[0] = static_cast<std::uint8_t>(s & 0xFF);
      owner[1] = static_cast<std::uint8_t>(s >> 8);
      owner[2] = 1;
      const Vec3d centre = cell_point(ci, cj);
      w->territories[owner] = Territory{centre, 140.0};
      auto place = [&](BuildingKind kind, const Vec3d& at, bool complete, bool capital = false) {
        NewBuilding b;
        b.owner = owner;
        b.kind = kind;
        b.position = at;
        b.complete = complete;
        b.capital = capital;
        const std::uint64_t id = insert_building(*w, std::move(b)).id;
        if (kind == BuildingKind::TownHall) found_settlement(*w, id);
        attach_building_to_settlement(*w, id);
        return id;
      };
      const std::uint64_t hall = place(BuildingKind::TownHall, centre, true, true);
      halls.push_back(hall);
      auto& settlement = w->settlements.at(hall);
      settlement.live = true;
      settlement.live_until = 1e18;
      const std::uint64_t store = place(BuildingKind::Warehouse, cell_point(ci + 16, cj), true);
      w->buildings.at(store).contents = {{Resource::Wood, 100000}, {Resource::Stone, 100000}};
      std::vector<std::uint64_t> fields, sites;
      for (int f = 0; f < 4; ++f) fields.push_back(place(BuildingKind::CerealField, cell_point(ci - 20 + 10 * f, cj + 20), true));
      for (int k = 0; k < 5; ++k) {
        sites.push_back(place(BuildingKind::WallSegment, cell_point(ci - 25 + 12 * k, cj - 30), false));
        w->buildings.at(sites.back()).owed = {{Resource::Wood, 1000000}};
      }
      const std::uint64_t vein = s + 1;
      w->veins[vein] = core::Vein{vein, cell_point(ci + 30, cj - 10), 1000000, 4, core::VeinKind::Stone};
      for (int v = 0; v < 50; ++v) {
        const Vec3d at = cell_point(ci + 4 + u01(rng) * 8, cj - 4 + u01(rng) * 8);
        const auto id = spawn_unit(*w, owner, protocol::UnitKind::Villager, protocol::single_point_path(at)).id;
        w->unit_homes[id] = hall;
        UnitOrder order = UnitOrder::Chop{};
        if (v >= 20 && v < 30) order = UnitOrder::Mine{vein};
        if (v >= 30 && v < 40) order = UnitOrder::Work{fields[(v - 30) / 3], 0};
        if (v >= 40) order = UnitOrder::Build{sites[(v - 40) % 5]};
        if (orders) order_unit(*w, id, owner, order, w->game_time);
      }
      settlement.population = 50;
    }
    fx.nav->tree_index.install(std::move(trees));
  }
  const nav::NavContext& nav() const { return *fx.nav; }
};

// Stores that never fill up, so goods are not lost in the warm-up.
struct RoomyStores {
  protocol::balance::Balance saved = protocol::balance::balance_snapshot();
  RoomyStores() {
    auto b = saved;
    b.storage.warehouse = 4000000000u;
    b.storage.town_hall_per_level = {4000000000u};
    (void)protocol::balance::install_balance(b);
  }
  ~RoomyStores() { (void)protocol::balance::install_balance(saved); }
};

// One jobs tick: the clock moves by 0.1 s at 60 game seconds per second.
void jobs_tick(const Land& land) {
  {
    WorldGuard w(*land.world);
    w->game_time += 6.0;
  }
  run_jobs_step(land.world, land.nav());
}

// Waits for the world lock every 200 us while running, keeping each wait.
struct LockProbe {
  const WorldHandle& world;
  std::vector<double> waits_us;
  std::atomic<bool> stop{false};
  std::thread thread;
  explicit LockProbe(const WorldHandle& w) : world(w), thread([this] { run(); }) {}
  void run() {
    while (!stop.load()) {
      const auto t0 = Clock::now();
      {
        WorldGuard g(*world);
        waits_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
  std::vector<double> finish() {
    stop = true;
    thread.join();
    return std::move(waits_us);
  }
};

void BM_JobsTick(benchmark::State& state) {
  RoomyStores roomy;
  const auto villagers = static_cast<std::size_t>(state.range(0));
  Land land(villagers / 50, true);
  const auto t0 = Clock::now();
  jobs_tick(land);
  const double first_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  for (int i = 0; i < 600; ++i) jobs_tick(land);  // one game hour: every job past its first plan
  std::vector<double> ticks_ms;
  std::size_t wakeups = 0;
  double cpu = 0.0;  // the probe's share is a few microseconds a tick
  LockProbe probe(land.world);
  for (auto _ : state) {
    std::size_t due = 0;
    {
      WorldGuard w(*land.world);
      w->game_time += 6.0;
      for (const auto& e : w->wake_queue.entries()) due += e.time <= w->game_time ? 1 : 0;
    }
    const auto start = Clock::now();
    const double cpu0 = process_cpu_ms();
    run_jobs_step(land.world, land.nav());
    cpu += process_cpu_ms() - cpu0;
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    state.SetIterationTime(ms / 1000.0);
    ticks_ms.push_back(ms);
    wakeups += std::min(due, kMaxWakeupsPerStep);
  }
  const auto waits = probe.finish();
  const double p99 = percentile(ticks_ms, 0.99);
  state.counters["p50_ms"] = percentile(ticks_ms, 0.5);
  state.counters["p99_ms"] = p99;
  state.counters["max_ms"] = *std::max_element(ticks_ms.begin(), ticks_ms.end());
  state.counters["p99/budget"] = p99 / 100.0;
  state.counters["first_tick_ms"] = first_ms;
  state.counters["cpu_ms/tick"] = cpu / static_cast<double>(ticks_ms.size());
  state.counters["wakeups/tick"] = static_cast<double>(wakeups) / static_cast<double>(ticks_ms.size());
  state.counters["lock_wait_p99_us"] = percentile(waits, 0.99);
  state.counters["lock_wait_max_us"] = waits.empty() ? 0.0 : *std::max_element(waits.begin(), waits.end());
}
BENCHMARK(BM_JobsTick)->Arg(1000)->Arg(10000)->Arg(20000)->Iterations(300)->UseManualTime()->Unit(benchmark::kMillisecond);

// The first tick after every villager got an order: up to 8192 wake-ups
// planned at once, each run on a fresh land. The walkable regions of the
// land's buildings are found first (as after any building change, by the
// first path search), and timed apart.
void BM_JobsFirstTick(benchmark::State& state) {
  RoomyStores roomy;
  const auto villagers = static_cast<std::size_t>(state.range(0));
  double worst = 0.0, regions = 0.0, cpu = 0.0;
  for (auto _ : state) {
    Land land(villagers / 50, true);
    const auto before = Clock::now();
    (void)nav::current_fine_regions(land.nav(), nav::walk_view(land.nav()));
    regions = std::max(regions, std::chrono::duration<double>(Clock::now() - before).count());
    const auto start = Clock::now();
    const double cpu0 = process_cpu_ms();
    jobs_tick(land);
    cpu += process_cpu_ms() - cpu0;
    const double s = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(s);
    worst = std::max(worst, s);
  }
  state.counters["cpu_ms"] = cpu / static_cast<double>(state.iterations());
  state.counters["max_ms"] = worst * 1000.0;
  state.counters["max/budget"] = worst / 0.1;
  state.counters["regions_max_ms"] = regions * 1000.0;
}
BENCHMARK(BM_JobsFirstTick)->Arg(1000)->Arg(20000)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

// The jobs tick while the map changes under it, as on a server where players
// build: before every tick one building's footprint (8 x 8 fine cells) is
// laid at a random spot of a random settlement, and from the 20th on the
// oldest is cleared again (a demolition), while the woodcutters fell the
// trees. The first path search after each change finds the walkable regions
// of the new map inside the tick. Counters as BM_JobsTick's, and the trees
// felled per tick.
void BM_JobsTickChangingMap(benchmark::State& state) {
  RoomyStores roomy;
  const auto villagers = static_cast<std::size_t>(state.range(0));
  Land land(villagers / 50, true);
  for (int i = 0; i < 100; ++i) jobs_tick(land);  // past the first burst of plans
  std::vector<nav::GridCell> centres;
  std::size_t felled0 = 0;
  {
    WorldGuard w(*land.world);
    for (const std::uint64_t hall : land.halls) centres.push_back(nav::cell_of_point(w->buildings.at(hall).at, nav::kFineN));
    felled0 = w->felled_trees.size();
  }
  std::deque<std::vector<std::uint64_t>> standing;
  std::uniform_int_distribution<int> offset(-120, 112);
  std::vector<double> ticks_ms;
  for (auto _ : state) {
    const nav::GridCell c = centres[land.rng() % centres.size()];
    const int di = offset(land.rng), dj = offset(land.rng);
    std::vector<std::uint64_t> cells;
    for (int a = 0; a < 8; ++a)
      for (int b = 0; b < 8; ++b)
        cells.push_back(nav::pack_cell({static_cast<std::uint32_t>(static_cast<int>(c.i) + di + a),
                                        static_cast<std::uint32_t>(static_cast<int>(c.j) + dj + b), 4}));
    nav::block_cells(*land.fx.nav, cells);
    standing.push_back(std::move(cells));
    if (standing.size() > 20) {
      nav::unblock_cells(*land.fx.nav, standing.front());
      standing.pop_front();
    }
    {
      WorldGuard w(*land.world);
      w->game_time += 6.0;
    }
    const auto start = Clock::now();
    run_jobs_step(land.world, land.nav());
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    state.SetIterationTime(ms / 1000.0);
    ticks_ms.push_back(ms);
  }
  const double p99 = percentile(ticks_ms, 0.99);
  state.counters["p50_ms"] = percentile(ticks_ms, 0.5);
  state.counters["p99_ms"] = p99;
  state.counters["max_ms"] = *std::max_element(ticks_ms.begin(), ticks_ms.end());
  state.counters["p99/budget"] = p99 / 100.0;
  state.counters["over_budget"] =
      static_cast<double>(std::count_if(ticks_ms.begin(), ticks_ms.end(), [](double ms) { return ms > 100.0; }));
  state.counters["felled/tick"] =
      static_cast<double>(WorldGuard(*land.world)->felled_trees.size() - felled0) / static_cast<double>(ticks_ms.size());
}
BENCHMARK(BM_JobsTickChangingMap)->Arg(1000)->Arg(10000)->Iterations(200)->UseManualTime()->Unit(benchmark::kMillisecond);

// 2k settlements of 50 villagers each (walking to and fro), 200k felled
// trees (a tenth due to grow back), eight zoomed-in clients each looking at a
// settlement, and the settlements' days spread over the game day.
struct Realm : Land {
  std::vector<testing::TestClient> clients = std::vector<testing::TestClient>(8);
  Realm() : Land(2000, false) {
    WorldGuard w(*world);
    std::uniform_real_distribution<double> u01(0.0, 1.0);
    const double regrow = protocol::balance::current_balance()->world.tree_regrow_days * 86400.0;
    for (auto& [id, u] : w->units) {
      // Every unit on a walk of its own, half of them over by now.
      const Vec3d a = u.route.points.front();
      u.route = protocol::Route{{a, unit(a + Vec3d(0.0, 0.0, 2e-3))}, w->game_time - 20.0 * u01(rng), 0.5};
    }
    // On a 500 x 400 lattice, 29 cells apart, over the settlements' land.
    for (std::uint32_t t = 0; t < 200000; ++t) {
      const std::uint32_t i = kMid - 7250 + (t % 500) * 29, j = kMid - 5800 + (t / 500) * 29;
      fell_tree(*w, core::pack_cell_id(4, i, j), w->game_time - (u01(rng) < 0.1 ? regrow + 1.0 : 1000.0));
    }
    for (auto& [id, s] : w->settlements) s.next_day_at = w->game_time + 86400.0 * u01(rng);
    for (std::size_t c = 0; c < clients.size(); ++c) {
      auto& client = clients[c].join(*w, PlayerId{static_cast<std::uint8_t>(c + 1), 0, 9});
      client.focus = w->settlements.at(halls[c * 240]).center;
      client.zoom = 600.0f;
    }
  }
  std::size_t drain() {
    std::size_t n = 0;
    for (auto& c : clients) {
      while (c.queue.receiver.try_next()) ++n;
    }
    return n;
  }
};

void BM_WorldStep(benchmark::State& state) {
  Realm realm;
  const bool sweep = state.range(0) != 0;
  std::uint64_t tick = sweep ? 0 : 1;
  double worst = 0.0;
  for (auto _ : state) {
    tick += sweep ? 30 : 1;
    if (!sweep && tick % 30 == 0) ++tick;
    const auto start = Clock::now();
    sim_step(realm.world, realm.nav(), tick, 1.0);
    const double s = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(s);
    worst = std::max(worst, s);
    realm.drain();
  }
  state.counters["max_ms"] = worst * 1000.0;
  state.counters["max/budget"] = worst;
}
BENCHMARK(BM_WorldStep)->Arg(0)->Arg(1)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

// A full server's clients: 61 settlements, each with its player looking at
// it, and 200 spectators looking at the players' homes, all zoomed in;
// 300 felled trees around each settlement and every villager on a walk.
// After two warm-up steps (which send what each client sees first), every
// step is the steady sweep of a server whose clients keep their views.
struct Crowd : Land {
  std::vector<testing::TestClient> clients;
  explicit Crowd(std::size_t spectators) : Land(61, false), clients(61 + spectators) {
    WorldGuard w(*world);
    std::uniform_real_distribution<double> u01(0.0, 1.0);
    for (auto& [id, u] : w->units) {
      const Vec3d a = u.route.points.front();
      u.route = protocol::Route{{a, unit(a + Vec3d(0.0, 0.0, 2e-3))}, w->game_time - 20.0 * u01(rng), 0.5};
    }
    for (const std::uint64_t hall : halls) {
      const Vec3d centre = w->settlements.at(hall).center;
      const core::TangentFrame f = core::tangent_frame(unit(centre));
      for (int t = 0; t < 300; ++t) {
        const double a = 6.283185307179586 * u01(rng), d = (30.0 + 110.0 * u01(rng)) / kPlanet;
        const Vec3d at = unit(unit(centre) + d * (std::cos(a) * f.t1 + std::sin(a) * f.t2));
        fell_tree(*w, core::cell_id_at(at, nav::kFineN), w->game_time - 1000.0);
      }
    }
    for (std::size_t c = 0; c < clients.size(); ++c) {
      const bool spectator = c >= halls.size();
      const std::uint8_t kind = spectator ? 7 : 1;
      PlayerId id{static_cast<std::uint8_t>(c & 0xFF), static_cast<std::uint8_t>(c >> 8), kind};
      auto& client = clients[c].join(*w, id);
      client.spectator = spectator;
      client.focus = w->settlements.at(halls[c % halls.size()]).center;
      client.zoom = spectator ? 900.0f : 350.0f;
    }
  }
  std::uint64_t drain() {
    std::uint64_t bytes = 0;
    for (auto& c : clients) {
      while (auto f = c.queue.receiver.try_next()) bytes += (*f)->size();
    }
    return bytes;
  }
};

void BM_WorldStepClients(benchmark::State& state) {
  Crowd crowd(static_cast<std::size_t>(state.range(0)));
  std::uint64_t tick = 1;
  for (int warm = 0; warm < 2; ++warm) {
    sim_step(crowd.world, crowd.nav(), ++tick, 1.0);
    crowd.drain();
  }
  std::vector<double> ms;
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    if (++tick % kSweepTicks == 0) ++tick;
    const auto start = Clock::now();
    sim_step(crowd.world, crowd.nav(), tick, 1.0);
    const double s = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(s);
    ms.push_back(s * 1000.0);
    bytes += crowd.drain();
  }
  state.counters["clients"] = static_cast<double>(crowd.clients.size());
  state.counters["p50_ms"] = percentile(ms, 0.5);
  state.counters["max_ms"] = percentile(ms, 1.0);
  state.counters["bytes_per_client_step"] =
      static_cast<double>(bytes) / static_cast<double>(std::max<std::size_t>(ms.size(), 1) * crowd.clients.size());
}
BENCHMARK(BM_WorldStepClients)->Arg(200)->Arg(900)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

// The world lock's holder sends a jobs step's changed units (the villagers of
// eight settlements, 400) to 261 clients whose writers wait for frames on two
// threads, as a live server's do. /0 is the code before: each writer woken as
// its frames are queued (a post to its strand, which wakes an idle thread),
// every client checked on the holder's thread. /1 is today's: the wake-ups
// after the lock (DeferredWakes, which every world guard opens), the clients
// shared out among threads. The time is what the holder spends before it can
// release the lock; `wake_ms` is the wake-ups done after it.
void BM_UnitUpdatesHeld(benchmark::State& state) {
  const bool today = state.range(0) != 0;
  Crowd crowd(200);
  asio::io_context io;
  auto work = asio::make_work_guard(io);
  std::vector<std::uint64_t> ids;
  WorldState* world = nullptr;
  {
    WorldGuard w(*crowd.world);
    world = &*w;
    for (std::size_t k = 0; k < 8; ++k) {
      const auto& own = w->units_by_owner.at(w->buildings.at(crowd.halls[k * 7]).owner);
      ids.insert(ids.end(), own.begin(), own.end());
    }
  }
  for (auto& c : crowd.clients) {
    asio::co_spawn(
        asio::make_strand(io),
        [&q = c.queue]() -> asio::awaitable<void> {
          while (co_await q.receiver.wait()) (void)q.receiver.take(1 << 20);
        },
        asio::detached);
  }
  std::vector<std::thread> writers;
  for (int t = 0; t < 2; ++t) writers.emplace_back([&io] { io.run(); });
  auto drained = [&] {
    for (auto& c : crowd.clients) {
      while (c.queue.sender.pending() != 0) std::this_thread::yield();
    }
  };
  // The world is read here without its guard, so that /0 runs with no
  // DeferredWakes alive, as before; nothing else touches it.
  std::vector<double> wake_ms;
  for (auto _ : state) {
    const auto start = Clock::now();
    double held = 0.0;
    if (today) {
      {
        const DeferredWakes later;
        send_units_as_they_stand(*world, ids);
        held = std::chrono::duration<double>(Clock::now() - start).count();
      }
      wake_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count() - held * 1000.0);
    } else {
      send_units_as_they_stand(*world, ids, 1);
      held = std::chrono::duration<double>(Clock::now() - start).count();
    }
    state.SetIterationTime(held);
    drained();
  }
  state.counters["clients"] = static_cast<double>(crowd.clients.size());
  state.counters["units"] = static_cast<double>(ids.size());
  state.counters["wake_ms"] = wake_ms.empty() ? 0.0 : percentile(wake_ms, 0.5);
  // The world's entries keep the senders: the writers are stopped, not ended.
  work.reset();
  io.stop();
  for (auto& t : writers) t.join();
}
BENCHMARK(BM_UnitUpdatesHeld)->Arg(0)->Arg(1)->Iterations(100)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace quarn::server

BENCHMARK_MAIN();
