#include "quarn/engine/change.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "quarn/engine/query.hpp"

namespace quarn::engine {
namespace {

constexpr Tick kTop = std::numeric_limits<Tick>::max();

TEST(ChangeTicks, NewerIsJudgedByDistanceBackFromTheObserver) {
  struct Case {
    Tick tick, last_run, this_run;
    bool newer;
  };
  const Case cases[] = {
      {5, 4, 9, true},
      {4, 4, 9, false},
      {3, 4, 9, false},
      {9, 4, 9, true},                  // written during the observer's own run
      {kTop - 1, kTop - 5, 3, true},    // both before the wrap
      {1, kTop - 5, 3, true},           // written after the wrap, seen since before it
      {kTop - 9, kTop - 5, 3, false},   // older than the last run, across the wrap
      {1, 2, 3, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_newer(c.tick, c.last_run, c.this_run), c.newer) << c.tick << " " << c.last_run << " " << c.this_run;
  }
}

TEST(ChangeTicks, ClampingBoundsTheAgeOfOldTicks) {
  const Tick now = 100;
  Tick old = now - kMaxTickAge - 1000;  // wrapped far back
  clamp_tick(old, now);
  EXPECT_EQ(static_cast<Tick>(now - old), kMaxTickAge);
  Tick recent = now - 5;
  clamp_tick(recent, now);
  EXPECT_EQ(recent, now - 5);
  // A clamped tick still reads as older than any recent run.
  EXPECT_FALSE(is_newer(old, now - 10, now));
}

TEST(ChangeTicks, QueryFiltersWorkAcrossTheWrap) {
  World w;
  const Entity e = w.spawn(int{1});  // added and changed at the world's first tick
  const Tick t = w.component_ticks<int>(e)->added;
  // An observer whose last run was before the counter wrapped sees it as new...
  EXPECT_EQ((Query<Entity, Added<int>>(w, t - 10, t + 3).count()), 1u);
  EXPECT_EQ((Query<Ref<int>>(w, t - 10, t + 3).first()->is_changed()), true);
  // ...one that ran after it does not.
  EXPECT_EQ((Query<Entity, Changed<int>>(w, t, t + 3).count()), 0u);
}

// Clamping reaches every form a row's tick is kept in: marked and in full.
TEST(ChangeTicks, ClampingReachesMarkedAndFullTicks) {
  struct Extra {};
  World w;
  const Entity marked = w.spawn(int{1});
  const Entity full = w.spawn(int{2});
  w.insert(full, Extra{});  // the row moved: its tick is now kept in full
  const Tick far = w.change_tick() + kMaxTickAge + 1000;
  for (ArchetypeId a = 0; a < w.archetype_count(); ++a) w.archetype(a).clamp_ticks(far);
  for (const Entity e : {marked, full}) {
    EXPECT_EQ(w.component_ticks<int>(e)->added, far - kMaxTickAge);
    EXPECT_EQ(w.component_ticks<int>(e)->changed, far - kMaxTickAge);
  }
}

// A row's changed tick is stored as a mark naming one of its column's recent
// ticks; marks are reused as the ring of them turns. Rows written at many
// ticks, moved between tables and swapped into holes must still report the
// tick of their last write, to the tick and through the change filters.
TEST(ChangeTicks, RowsKeepTheirLastWriteTickWhileMarksAreReused) {
  struct Pos {
    int x = 0;
  };
  struct Extra {};
  World w;
  std::map<Entity, Tick> written;  // expected changed tick of each live entity
  std::vector<Entity> order;
  for (int i = 0; i < 100; ++i) {
    const Entity e = w.spawn(Pos{i});
    written[e] = w.change_tick();
    order.push_back(e);
  }
  const auto check = [&](int round) {
    const Tick now = w.change_tick();
    for (const auto& [e, tick] : written) {
      ASSERT_EQ(w.component_ticks<Pos>(e)->changed, tick) << "round " << round << " entity " << e.index;
    }
    for (const Tick back : {Tick{1}, Tick{3}, Tick{40}, Tick{150}}) {
      std::set<Entity> expected;
      for (const auto& [e, tick] : written) {
        if (is_newer(tick, now - back, now)) expected.insert(e);
      }
      std::set<Entity> seen;
      for (const Entity e : Query<Entity, Changed<Pos>>(w, now - back, now)) seen.insert(e);
      ASSERT_EQ(seen, expected) << "round " << round << ", changes of the last " << back << " ticks";
    }
  };
  const int rounds = 6 * kMarkHalf;  // the ring turns three times
  for (int round = 0; round < rounds; ++round) {
    w.increment_change_tick();
    // Rows written often, now and then, and never after their spawn.
    const int every = round % 7 + 1;
    int i = 0;
    for (auto [e, p] : w.query<Entity, Mut<Pos>>()) {
      const int x = p.read().x;
      const bool quiet = x % 10 == 9 || (x % 10 == 8 && round % 40 != 0);
      if (!quiet && i++ % every == 0) {
        p->x += 10;
        written[e] = w.change_tick();
      }
    }
    // Structural changes: a row moves to another table and back, a row is
    // swapped into a hole, and the rows of one write are spread out.
    const Entity mover = order[static_cast<std::size_t>(round * 13 % 100)];
    if (w.has<Extra>(mover)) {
      w.remove<Extra>(mover);
    } else {
      w.insert(mover, Extra{});
    }
    if (round % 5 == 0) {
      const std::size_t k = static_cast<std::size_t>(round * 7 % 100);
      w.despawn(order[k]);
      written.erase(order[k]);
      order[k] = w.spawn(Pos{static_cast<int>(k)});
      written[order[k]] = w.change_tick();
    }
    if (round % 3 == 0) {
      const Entity e = order[static_cast<std::size_t>(round * 11 % 100)];
      Pos* p = w.get_mut<Pos>(e);
      ASSERT_NE(p, nullptr);
      p->x += 10;
      written[e] = w.change_tick();
    }
    check(round);
  }
}

}  // namespace
}  // namespace quarn::engine
