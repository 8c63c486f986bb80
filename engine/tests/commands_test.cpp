#include "quarn/engine/commands.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <span>
#include <string>
#include <vector>

#include "size_classes.hpp"
#include "test_app.hpp"

namespace quarn::engine {
namespace {

using testing::Blob;

TEST(Commands, CarryComponentsOfEverySizeClassIntact) {
  testing::for_each_size_class([]<std::size_t N, std::size_t A>() {
    SCOPED_TRACE(::testing::Message() << N << " bytes aligned to " << A);
    using C = Blob<N, A>;
    App app;
    std::vector<Entity> inserted, spawned;
    app.add_systems(Update, [&](Commands cmd) {
      for (std::uint8_t seed = 0; seed < 40; ++seed) {
        inserted.push_back(cmd.spawn_empty().insert(C::filled(seed)).id());
        spawned.push_back(cmd.spawn(C::filled(seed), int{seed}).id());
      }
    });
    app.update();
    const World& w = app.world();
    for (std::uint8_t seed = 0; seed < 40; ++seed) {
      const C* a = w.get<C>(inserted[seed]);
      const C* b = w.get<C>(spawned[seed]);
      ASSERT_TRUE(a && b);
      EXPECT_TRUE(a->holds(seed));
      EXPECT_TRUE(b->holds(seed));
      EXPECT_EQ(testing::component_of<int>(w, spawned[seed]), seed);
    }
  });
}

struct Name2 {
  std::string text;
};
struct Huge {
  std::array<std::uint8_t, 100'000> bytes{};  // larger than a block of the queue
};

TEST(Commands, ALongQueueSpansBlocksAndKeepsItsOrder) {
  World w;
  CommandQueue queue;
  Commands cmd(w, queue);
  std::vector<Entity> es;
  // Runs of spawns, inserts, despawns and closures, each far longer than a block.
  for (int i = 0; i < 20'000; ++i) es.push_back(cmd.spawn(int{i}, Name2{"entity number " + std::to_string(i)}).id());
  for (int i = 0; i < 20'000; i += 2) cmd.entity(es[i]).insert(Name2{"even " + std::to_string(i)});
  for (int i = 0; i < 20'000; i += 3) cmd.entity(es[i]).despawn();
  int closures = 0;
  for (int i = 0; i < 5'000; ++i) cmd.add([&closures, i](World&) { EXPECT_EQ(closures++, i); });
  Huge huge;
  huge.bytes.back() = 7;
  const Entity big = cmd.spawn(huge).id();
  cmd.entity(es[1]).despawn();
  EXPECT_FALSE(queue.empty());
  queue.apply(w);
  EXPECT_TRUE(queue.empty());

  EXPECT_EQ(closures, 5'000);
  EXPECT_EQ(testing::component_of<Huge>(w, big).bytes.back(), 7);
  EXPECT_FALSE(w.alive(es[1]));
  for (int i = 2; i < 20'000; ++i) {
    if (i % 3 == 0) {
      EXPECT_FALSE(w.alive(es[i]));
      continue;
    }
    EXPECT_EQ(testing::component_of<int>(w, es[i]), i);
    EXPECT_EQ(testing::component_of<Name2>(w, es[i]).text,
              (i % 2 == 0 ? "even " : "entity number ") + std::to_string(i));
  }

  // A queue dropped unapplied destroys what it holds; the reserved ids stay empty.
  {
    CommandQueue dropped;
    Commands later(w, dropped);
    for (int i = 0; i < 3'000; ++i) later.spawn(Name2{"never applied, long enough to own memory"});
  }
}

// A run of spawns writes its entities straight into their table, stretch by
// stretch: an id gone stale before the run applies is skipped, and one given
// components meanwhile gets the run's values inserted, between stretches.
TEST(Commands, ASpawnRunSkipsStaleIdsAndCompletesEntitiesGivenComponentsMeanwhile) {
  World w;
  CommandQueue queue;
  Commands cmd(w, queue);
  std::vector<Entity> es;
  for (int i = 0; i < 12; ++i) es.push_back(cmd.spawn(Transform::from_xyz(i, 0, 0), int{i}).id());
  w.insert(es[3], Name2{"given early"});
  w.despawn(es[5]);
  w.insert(es[11], Name2{"the last one"});
  queue.apply(w);

  EXPECT_FALSE(w.alive(es[5]));
  std::vector<int> seen;
  for (auto [e, t, i, g] : w.query<Entity, Transform, int, GlobalTransform>()) {
    EXPECT_EQ(static_cast<int>(t.translation.x), i);
    EXPECT_EQ(e, es[static_cast<std::size_t>(i)]);
    EXPECT_EQ(w.component_ticks<int>(e)->added, w.change_tick());
    seen.push_back(i);
  }
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3, 4, 6, 7, 8, 9, 10, 11}));
  EXPECT_EQ(testing::component_of<Name2>(w, es[3]).text, "given early");
  EXPECT_EQ(testing::component_of<Name2>(w, es[11]).text, "the last one");
  // The rest share one table, in the order they were spawned.
  std::vector<Entity> plain;
  for (auto [e, i] : w.query<Entity, int, Without<Name2>>()) plain.push_back(e);
  EXPECT_EQ(plain, (std::vector<Entity>{es[0], es[1], es[2], es[4], es[6], es[7], es[8], es[9], es[10]}));
}

// A run of spawns places its ids without reading their slots unless a reserved
// id was touched after the run was queued: each way of touching one is noticed,
// and the ids left alone still get their values, rows and ticks.
TEST(Commands, ASpawnRunNoticesReservedIdsTouchedBeforeItApplies) {
  struct Way {
    const char* name;
    void (*touch)(World&, CommandQueue& other, Entity);
    bool alive;
    bool named;
  };
  const Way ways[] = {
      {"untouched", [](World&, CommandQueue&, Entity) {}, true, false},
      {"despawned by another queue",
       [](World& w, CommandQueue& q, Entity e) {
         Commands(w, q).entity(e).despawn();
         q.apply(w);
       },
       false, false},
      {"given a component by another queue",
       [](World& w, CommandQueue& q, Entity e) {
         Commands(w, q).entity(e).insert(Name2{"early"});
         q.apply(w);
       },
       true, true},
      {"despawned in a batch", [](World& w, CommandQueue&, Entity e) { w.despawn_batch(std::span(&e, 1)); }, false,
       false},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    World w;
    CommandQueue queue, other;
    Commands cmd(w, queue);
    std::vector<Entity> es;
    for (int i = 0; i < 300; ++i) es.push_back(cmd.spawn(int{i}).id());
    way.touch(w, other, es[150]);
    w.increment_change_tick();
    queue.apply(w);

    EXPECT_EQ(w.alive(es[150]), way.alive);
    EXPECT_EQ(w.has<Name2>(es[150]), way.named);
    EXPECT_EQ(w.entity_count(), way.alive ? 300u : 299u);
    int placed = 0;
    for (auto [e, i] : w.query<Entity, int>()) {
      EXPECT_EQ(e, es[static_cast<std::size_t>(i)]);
      const auto ticks = w.component_ticks<int>(e);
      EXPECT_EQ(ticks->added, w.change_tick());
      EXPECT_EQ(ticks->changed, w.change_tick());
      ++placed;
    }
    EXPECT_EQ(placed, way.alive ? 300 : 299);
    // The rest fill one table in the order they were spawned.
    std::vector<Entity> plain, expected;
    for (auto [e, i] : w.query<Entity, int, Without<Name2>>()) plain.push_back(e);
    for (const Entity e : es) {
      if (e != es[150] || (way.alive && !way.named)) expected.push_back(e);
    }
    EXPECT_EQ(plain, expected);
  }
}

}  // namespace
}  // namespace quarn::engine
