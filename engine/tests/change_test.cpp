#include "quarn/engine/change.hpp"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace quarn::engine
