/*
 * Drives sim_step with hand-picked tick numbers and durations and checks what one step does: it
 * moves the game clock, ends expired balance events, regrows trees and returns whether a save is
 * due. Each test builds its own Step, a simulated world with one joined client, and reads the
 * outcome from the world under its lock or from the messages that client received. The last test
 * calls settle_finished_paths directly, so the clock stays exactly where the test put it.
 */
#include "quarn/server/sim_step.hpp"

#include <gtest/gtest.h>

#include "quarn/protocol/balance/state.hpp"
#include "quarn/core/cube.hpp"
#include "quarn/server/felled_trees.hpp"
#include "quarn/server/unit_orders.hpp"
#include "sim_fixture.hpp"
#include "test_inbox.hpp"

namespace quarn::server {
namespace {

using protocol::ServerMsg;
using testing::beside;

const PlayerId kMe{1};

// With a rate of 60, a step of 2.0 seconds adds 120 game seconds, so the first one goes from
// 1000.0 to 1120.0.
struct Step : testing::SimWorld {
  testing::TestClient me;
  Step() {
    with([&](WorldState& w) {
      me.join(w, kMe);
      w.game_time = 1000.0;
      w.clock_rate = 60.0;
      return 0;
    });
  }
  double now() { return with([](WorldState& w) { return w.game_time; }); }
};

TEST(SimStep, TheClockMovesUnlessFrozenAndIsSentEveryStep) {
  Step s;
  EXPECT_FALSE(sim_step(s.world, *s.nav, 1, 2.0));
  EXPECT_EQ(s.now(), 1120.0);
  s.with([](WorldState& w) { return w.clock_frozen = true; });
  sim_step(s.world, *s.nav, 2, 2.0);
  EXPECT_EQ(s.now(), 1120.0);
  s.with([](WorldState& w) {
    w.clock_frozen = false;
    return w.clock_rate = -1e6;
  });
  // 1120 - 1e6 * 1.0 would be far below zero; the step stops the clock at 0.
  sim_step(s.world, *s.nav, 3, 1.0);
  EXPECT_EQ(s.now(), 0.0) << "never below 0";
  const auto clocks = s.me.drain_of<ServerMsg::Clock>();
  ASSERT_EQ(clocks.size(), 3u);
  EXPECT_EQ(clocks[1].game_time, 1120.0) << "sent while frozen too";
}

TEST(SimStep, AnExpiredBalanceEventIsSentBeforeTheClock) {
  Step s;
  // The event changes the balance of the whole process. Its expiry in the second step is also what
  // puts the default back for the tests that follow.
  ASSERT_TRUE(protocol::balance::add_balance_event({1500.0, "festa", R"({"work":{"chop_secs":10.0}})"}).ok());
  sim_step(s.world, *s.nav, 1, 1.0);  // 1060: still on
  sim_step(s.world, *s.nav, 2, 10.0);  // 1660: over
  const auto msgs = s.me.drain();
  std::vector<std::size_t> kinds;
  for (const auto& m : msgs) {
    if (std::holds_alternative<ServerMsg::BalanceJson>(m.value) || std::holds_alternative<ServerMsg::Clock>(m.value))
      kinds.push_back(m.value.index());
  }
  // The variant indices come from default-made messages, so the order can be compared without
  // naming positions in the variant.
  const std::size_t json = ServerMsg{ServerMsg::BalanceJson{}}.value.index(), clock = ServerMsg{ServerMsg::Clock{}}.value.index();
  EXPECT_EQ(kinds, (std::vector<std::size_t>{clock, json, clock}));
  EXPECT_EQ(protocol::balance::current_balance()->work.chop_secs, protocol::balance::default_balance().work.chop_secs);
}

TEST(SimStep, ASaveIsDueOnlyOnSweepTicksWithSomethingMarked) {
  struct Case {
    std::uint64_t tick;
    std::function<void(WorldState&)> mark;
    bool due;
  };
  // Sweeps fall on ticks 30, 60 and 90. A mark alone is not enough (tick 29), nor is a sweep with
  // nothing marked (first case).
  const Case cases[] = {
      {30, [](WorldState&) {}, false},
      {30, [](WorldState& w) { w.world_dirty = true; }, true},
      {60, [](WorldState& w) { w.overlays_dirty = true; }, true},
      {90, [](WorldState& w) { w.travellers_dirty = true; }, true},
      {30, [](WorldState& w) { w.dirty_settlements.insert(7); }, true},
      {29, [](WorldState& w) { w.world_dirty = true; }, false},
      {1, [](WorldState& w) { w.dirty_settlements.insert(7); }, false},
  };
  for (const Case& c : cases) {
    // A new world for each case, so that no mark carries over from the one before.
    Step s;
    s.with([&](WorldState& w) {
      c.mark(w);
      return 0;
    });
    EXPECT_EQ(sim_step(s.world, *s.nav, c.tick, 1.0), c.due) << c.tick;
  }
}

TEST(SimStep, TreesDueGrowBackBetweenSweepsAndTheNextSweepSavesThem) {
  Step s;
  const std::uint64_t tree = core::pack_cell_id(2, 300, 9000);
  s.with([&](WorldState& w) {
    // Felled 1000 days before now, long enough for the tree to be due at the first look.
    fell_tree(w, tree, w.game_time - 1000.0 * 86400.0);
    return 0;
  });
  EXPECT_FALSE(sim_step(s.world, *s.nav, 31, 1.0)) << "no save between sweeps";
  EXPECT_FALSE(s.with([&](WorldState& w) { return w.felled_trees.contains(tree); }));
  // Nothing is marked by hand here: the mark left by the regrowth at tick 31 has to last until
  // tick 60.
  EXPECT_TRUE(sim_step(s.world, *s.nav, 60, 1.0)) << "the regrown tree is saved on the sweep";
}

TEST(SimStep, FinishedWalksSettleOnTheirLastPoint) {
  Step s;
  const Vec3d a = s.home, b = beside(s.home, 0.0, 10.0);
  const double length = path_length(std::vector<Vec3d>{a, b});
  struct Case {
    double depart;
    double speed;
    bool settles;
  };
  // Now is the arrival of a walk at speed 1 that set off at 990; beside it
  // standing walkers, earlier and later walks.
  const Case cases[] = {{999.0, 0.0, true}, {990.0 + length, 0.0, false}, {990.0, 1.0, false},
                        {900.0, 1.0, true}, {995.0, 1.0, false}};
  std::vector<std::uint64_t> ids;
  s.with([&](WorldState& w) {
    // The third walk arrives at exactly this time and keeps both points, so a walk settles only
    // once its arrival is past. The fourth arrived 90 seconds ago and settles; the fifth still has
    // 5 seconds to go.
    w.game_time = 990.0 + length / 1.0;
    for (const Case& c : cases) {
      const auto id = spawn_unit(w, kMe, protocol::UnitKind::Villager, protocol::Route{{a, b}, c.depart, c.speed}).id;
      // The cells are recorded too, so that the test can see settling drop them together with the
      // route.
      record_unit_path(w, id, b, cells_along_path(std::vector<Vec3d>{a, b}));
      ids.push_back(id);
    }
    settle_finished_paths(w);
    for (std::size_t i = 0; i < ids.size(); ++i) {
      const auto& route = w.units.at(ids[i]).route;
      EXPECT_EQ(route.points.size(), cases[i].settles ? 1u : 2u) << i;
      EXPECT_EQ(w.path_cells.contains(ids[i]), !cases[i].settles) << i;
      if (cases[i].settles) {
        EXPECT_EQ(route.points[0], unit(b));
        EXPECT_EQ(route.speed, 0.0);
      }
    }
    return 0;
  });
}

}  // namespace
}  // namespace quarn::server
