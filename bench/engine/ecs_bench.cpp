// The ECS against plain std::vector loops doing the same work. Pairs share a
// name stem (…_Engine and …_Vector); the ratio of their times is the figure.
// Transform propagation is compared with itself: the time for a frame in which
// 1 % of the entities moved against one in which all moved (and a still one).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "quarn/engine/ecs.hpp"

namespace {

using namespace quarn::engine;

struct Position {
  float x = 0, y = 0, z = 0;
};
struct Velocity {
  float x = 1, y = 2, z = 3;
};
struct Ping {
  std::uint64_t value = 0;
};

constexpr int kIterEntities = 1'000'000;
constexpr int kSpawnEntities = 100'000;
constexpr int kMessages = 1'000'000;
constexpr int kSceneEntities = 100'000;

void QueryIteration_Engine(benchmark::State& state) {
  World world;
  for (int i = 0; i < kIterEntities; ++i) world.spawn(Position{}, Velocity{});
  for (auto _ : state) {
    world.increment_change_tick();  // a new run, as a system's
    for (auto [p, v] : world.query<Mut<Position>, Velocity>()) {
      p->x += v.x;
      p->y += v.y;
      p->z += v.z;
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kIterEntities);
}

void QueryIteration_Vector(benchmark::State& state) {
  std::vector<Position> ps(kIterEntities);
  std::vector<Velocity> vs(kIterEntities);
  for (auto _ : state) {
    for (std::size_t i = 0; i < ps.size(); ++i) {
      ps[i].x += vs[i].x;
      ps[i].y += vs[i].y;
      ps[i].z += vs[i].z;
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kIterEntities);
}

// The plain loop also writing a change tick per entity, as Mut<T> does: the
// engine's own overhead is the distance to this one.
void QueryIteration_VectorWithTicks(benchmark::State& state) {
  std::vector<Position> ps(kIterEntities);
  std::vector<Velocity> vs(kIterEntities);
  std::vector<Tick> changed(kIterEntities);
  Tick tick = 1;
  for (auto _ : state) {
    ++tick;
    for (std::size_t i = 0; i < ps.size(); ++i) {
      ps[i].x += vs[i].x;
      ps[i].y += vs[i].y;
      ps[i].z += vs[i].z;
      changed[i] = tick;
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kIterEntities);
}

void SpawnDespawnCommands_Engine(benchmark::State& state) {
  World world;
  CommandQueue queue;
  std::vector<Entity> spawned;
  spawned.reserve(kSpawnEntities);
  for (auto _ : state) {
    Commands cmd(world, queue);
    spawned.clear();
    for (int i = 0; i < kSpawnEntities; ++i) spawned.push_back(cmd.spawn(Position{}, Velocity{}).id());
    queue.apply(world);
    for (Entity e : spawned) cmd.entity(e).despawn();
    queue.apply(world);
    world.clear_trackers();  // as at every frame end
    benchmark::DoNotOptimize(world.entity_count());
  }
  state.SetItemsProcessed(state.iterations() * kSpawnEntities);
}

void SpawnDespawnCommands_Vector(benchmark::State& state) {
  struct Row {
    Position p;
    Velocity v;
  };
  std::vector<Row> rows;
  for (auto _ : state) {
    for (int i = 0; i < kSpawnEntities; ++i) rows.push_back({Position{}, Velocity{}});
    benchmark::DoNotOptimize(rows.data());
    while (!rows.empty()) rows.pop_back();
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kSpawnEntities);
}

// The plain vectors also keeping what the engine keeps for each entity, done
// at once rather than deferred: an id taken from a free list with its slot
// marked (generation, table, row), the rows with their entity column, an added
// tick and a change mark per component; at despawn each id checked against its
// slot and released, recorded as removed and handed back to the free list. The
// engine's own cost (commands, tables) is the distance to this one.
void SpawnDespawnCommands_VectorWithIds(benchmark::State& state) {
  constexpr std::uint32_t kFree = std::numeric_limits<std::uint32_t>::max();
  struct Slot {
    std::uint32_t generation = 0;
    std::uint32_t table = kFree;
    std::uint32_t row = 0;
  };
  std::vector<Slot> slots;
  std::vector<Entity> free_ids, spawned, entities, removed;
  std::vector<Position> ps;
  std::vector<Velocity> vs;
  std::vector<Tick> added_p, added_v;
  std::vector<TickMark> marks_p, marks_v;
  Tick tick = 1;
  for (auto _ : state) {
    spawned.clear();
    for (int i = 0; i < kSpawnEntities; ++i) {
      Entity e{static_cast<std::uint32_t>(slots.size()), 0};
      if (free_ids.empty()) {
        slots.emplace_back();
      } else {
        e = free_ids.back();
        free_ids.pop_back();
        ++e.generation;
      }
      slots[e.index] = {e.generation, 0, static_cast<std::uint32_t>(ps.size())};
      ps.push_back(Position{});
      vs.push_back(Velocity{});
      entities.push_back(e);
      added_p.push_back(tick);
      added_v.push_back(tick);
      marks_p.push_back(TickMark{1});
      marks_v.push_back(TickMark{1});
      spawned.push_back(e);
    }
    benchmark::DoNotOptimize(ps.data());
    benchmark::DoNotOptimize(vs.data());
    removed.clear();
    for (const Entity e : spawned) {
      Slot& s = slots[e.index];
      if (s.generation != e.generation || s.table == kFree) continue;
      s.table = kFree;
      removed.push_back(e);
      free_ids.push_back(e);
    }
    // Every row went: the columns are emptied at once, as the engine cuts off a
    // stretch that ends its table.
    ps.clear();
    vs.clear();
    entities.clear();
    added_p.clear();
    added_v.clear();
    marks_p.clear();
    marks_v.clear();
    benchmark::DoNotOptimize(removed.data());
    benchmark::ClobberMemory();
    ++tick;
  }
  state.SetItemsProcessed(state.iterations() * kSpawnEntities);
}

// SpawnDespawnCommands_Engine split into its four steps, each timed on its own
// (ms per iteration, as counters): where a change to commands moves the cost.
void CommandSteps(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  World world;
  CommandQueue queue;
  std::vector<Entity> spawned;
  spawned.reserve(kSpawnEntities);
  std::array<Clock::duration, 4> spent{};
  for (auto _ : state) {
    Commands cmd(world, queue);
    spawned.clear();
    const auto t0 = Clock::now();
    for (int i = 0; i < kSpawnEntities; ++i) spawned.push_back(cmd.spawn(Position{}, Velocity{}).id());
    const auto t1 = Clock::now();
    queue.apply(world);
    const auto t2 = Clock::now();
    for (Entity e : spawned) cmd.entity(e).despawn();
    const auto t3 = Clock::now();
    queue.apply(world);
    world.clear_trackers();
    const auto t4 = Clock::now();
    spent[0] += t1 - t0;
    spent[1] += t2 - t1;
    spent[2] += t3 - t2;
    spent[3] += t4 - t3;
  }
  const char* names[] = {"queue_spawn_ms", "apply_spawn_ms", "queue_despawn_ms", "apply_despawn_ms"};
  for (std::size_t i = 0; i < spent.size(); ++i) {
    state.counters[names[i]] = benchmark::Counter(std::chrono::duration<double, std::milli>(spent[i]).count(),
                                                  benchmark::Counter::kAvgIterations);
  }
}

void Messages_Engine(benchmark::State& state) {
  App app;
  app.add_message<Ping>();
  std::uint64_t sum = 0;
  app.add_systems(Update, chain(
                              [](MessageWriter<Ping> out) {
                                for (int i = 0; i < kMessages; ++i) out.write(Ping{static_cast<std::uint64_t>(i)});
                              },
                              [&sum](MessageReader<Ping> in) {
                                std::uint64_t local = 0;  // as the plain loop, not through the capture
                                for (const Ping& p : in.read()) local += p.value;
                                sum += local;
                              }));
  for (auto _ : state) {
    app.update();
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kMessages);
}

// The same two loops on the resource directly, without the app's frame around them.
void Messages_NoApp(benchmark::State& state) {
  Messages<Ping> messages;
  MessageCursor cursor;
  std::uint64_t sum = 0;
  for (auto _ : state) {
    messages.update();
    {
      MessageWriter<Ping> out(&messages);
      for (int i = 0; i < kMessages; ++i) out.write(Ping{static_cast<std::uint64_t>(i)});
    }
    MessageReader<Ping> in(&messages, &cursor);
    std::uint64_t local = 0;
    for (const Ping& p : in.read()) local += p.value;
    sum += local;
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kMessages);
}
BENCHMARK(Messages_NoApp)->Unit(benchmark::kMillisecond);

void Messages_Vector(benchmark::State& state) {
  std::vector<Ping> older, newer;
  std::uint64_t sum = 0;
  for (auto _ : state) {
    std::swap(older, newer);  // the same double buffering, memory kept
    newer.clear();
    for (int i = 0; i < kMessages; ++i) newer.push_back(Ping{static_cast<std::uint64_t>(i)});
    for (const Ping& p : newer) sum += p.value;
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kMessages);
}

// 20,000 roots with four children each (100,000 entities); every frame the
// same `moved` entities, roots and children alike, get a new translation.
void TransformPropagation(benchmark::State& state) {
  const auto moved = static_cast<std::size_t>(state.range(0));
  App app;
  app.add_plugins(TransformPlugin{});
  World& world = app.world();
  std::vector<Entity> all;
  for (int r = 0; r < kSceneEntities / 5; ++r) {
    const Entity root = world.spawn(Transform::from_xyz(r, 0, 0));
    all.push_back(root);
    for (int c = 0; c < 4; ++c) {
      const Entity child = world.spawn(Transform::from_xyz(0, c, 0));
      world.set_parent(child, root);
      all.push_back(child);
    }
  }
  app.update();
  std::shuffle(all.begin(), all.end(), std::mt19937(1));
  all.resize(moved);
  std::sort(all.begin(), all.end());  // moved in memory order: the propagation is what is measured
  for (auto _ : state) {
    for (const Entity e : all) {
      if (Transform* t = world.get_mut<Transform>(e)) t->translation.y += 1.0;
    }
    app.update();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(moved));
}

BENCHMARK(QueryIteration_Engine)->Unit(benchmark::kMillisecond);
BENCHMARK(QueryIteration_Vector)->Unit(benchmark::kMillisecond);
BENCHMARK(QueryIteration_VectorWithTicks)->Unit(benchmark::kMillisecond);
BENCHMARK(SpawnDespawnCommands_Engine)->Unit(benchmark::kMillisecond);
BENCHMARK(SpawnDespawnCommands_Vector)->Unit(benchmark::kMillisecond);
BENCHMARK(SpawnDespawnCommands_VectorWithIds)->Unit(benchmark::kMillisecond);
BENCHMARK(CommandSteps)->Unit(benchmark::kMillisecond);
BENCHMARK(Messages_Engine)->Unit(benchmark::kMillisecond);
BENCHMARK(Messages_Vector)->Unit(benchmark::kMillisecond);
BENCHMARK(TransformPropagation)->ArgName("moved")->Arg(0)->Arg(kSceneEntities / 100)->Arg(kSceneEntities)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
