/*
 * Checks the steps that pass a unit from one stage of its job to the next: sending it along a
 * path, ending its job, and spacing out retries. Each world is built by hand, and the wake queue
 * is read directly, because a job only moves on when a queued wake-up comes due.
 */
#include "quarn/server/job_hand_offs.hpp"

#include <gtest/gtest.h>

#include "quarn/protocol/balance/lookups.hpp"
#include "quarn/server/unit_orders.hpp"
#include "sim_fixture.hpp"
#include "test_inbox.hpp"

namespace quarn::server {
namespace {

using protocol::UnitActivity;
using protocol::UnitOrder;

const PlayerId kMe{1};

TEST(JobHandOffs, WalksGoAtWalkingOrRunningSpeedAndWakeOnArrival) {
  // The distance limit is inclusive: 800 is still walked at 2.0, and 1000 is run at 4.0. Leaving
  // at 100, the two trips end at 500 and 350.
  testing::BalanceChange speeds([](auto& b) {
    b.people.walk_max_distance_gu = 800.0;
    b.people.speeds[protocol::UnitKind::Villager] = {4.0, 2.0};
  });
  struct Case {
    double length;
    double speed;
  };
  for (const Case c : {Case{800.0, 2.0}, Case{1000.0, 4.0}}) {
    WorldState w{ServerConfig{}};
    const Vec3d a = unit(Vec3d(0.1, 0.2, 1.0));
    // Turns a by length / kPlanet radians towards a tangent, so the arc between the points has
    // exactly the wanted length.
    const Vec3d b = unit(std::cos(c.length / kPlanet) * a + std::sin(c.length / kPlanet) * core::tangent_frame(a).t1);
    ASSERT_NEAR(path_length(std::vector<Vec3d>{a, b}), c.length, 1e-6);
    const auto id = spawn_unit(w, kMe, protocol::UnitKind::Villager, protocol::single_point_path(a)).id;
    ASSERT_TRUE(order_unit(w, id, kMe, UnitOrder::Chop{}, 0.0));
    // The order queued a wake-up of its own. It is drained here so that the one found below can
    // only be the arrival.
    while (pop_due_wakeup(w, 0.0)) {
    }
    // Earlier failed attempts must be forgotten once the unit sets off.
    w.unit_jobs.at(id).attempts = 5;
    send_unit_on_path(w, id, prepare_walk({a, b}), b, UnitActivity::Walking, JobPhase::ToWorkTarget, 100.0);
    const auto& u = w.units.at(id);
    EXPECT_NEAR(u.route.speed, c.speed, 1e-12) << c.length;
    EXPECT_EQ(u.route.depart, 100.0);
    EXPECT_EQ(u.activity, UnitActivity::Walking);
    EXPECT_EQ(w.unit_jobs.at(id).attempts, 0u);
    EXPECT_EQ(w.unit_jobs.at(id).phase, JobPhase::ToWorkTarget);
    EXPECT_FALSE(w.path_cells.at(id).empty());
    EXPECT_FALSE(pop_due_wakeup(w, 100.0 + c.length / c.speed - 1e-6));
    EXPECT_TRUE(pop_due_wakeup(w, 100.0 + c.length / c.speed + 1e-6)) << "woken on arrival";
  }
}

TEST(JobHandOffs, AOnePointPathArrivesAtOnce) {
  WorldState w{ServerConfig{}};
  const Vec3d a = unit(Vec3d(0.1, 0.2, 1.0));
  const auto id = spawn_unit(w, kMe, protocol::UnitKind::Villager, protocol::single_point_path(a)).id;
  send_unit_on_path(w, id, prepare_walk({a}), a, UnitActivity::Carrying, JobPhase::ToWarehouse, 50.0);
  const WakeEntry* first = w.wake_queue.top();
  ASSERT_NE(first, nullptr);
  // With no distance to cover, the arrival falls on the departure time itself.
  EXPECT_EQ(first->time, 50.0);
  send_unit_on_path(w, 999, prepare_walk({a, a}), a, UnitActivity::Carrying, JobPhase::ToWarehouse, 50.0);
  EXPECT_EQ(w.wake_queue.size(), 1u) << "a missing unit gets no wake-up";
}

TEST(JobHandOffs, EndingAJobFreesItsTreeAndEmptiesTheUnitsHands) {
  WorldState w{ServerConfig{}};
  testing::TestClient me;
  me.join(w, kMe);
  const auto id = spawn_unit(w, kMe, protocol::UnitKind::Villager, protocol::single_point_path(unit(Vec3d(0, 0, 1)))).id;
  ASSERT_TRUE(order_unit(w, id, kMe, UnitOrder::Chop{}, 0.0));
  w.unit_jobs.at(id).claim = 42;
  w.claims[42] = id;
  w.units.at(id).carried = {{protocol::Resource::Wood, 20}};
  // Ending a job leaves the generation alone, so the wake-up queued by the order still matches it.
  // What stops that wake-up is that the unit no longer has a job.
  const auto generation = unit_generation(w, id);
  end_unit_job(w, id);
  EXPECT_FALSE(w.claims.contains(42)) << "the tree can be felled by others";
  EXPECT_FALSE(w.unit_jobs.contains(id));
  const auto& u = w.units.at(id);
  EXPECT_TRUE(u.carried.empty());
  EXPECT_FALSE(u.task);
  EXPECT_EQ(u.activity, UnitActivity::Idle);
  EXPECT_EQ(unit_generation(w, id), generation);
  EXPECT_FALSE(pop_due_wakeup(w, 1e9)) << "its queued wake-up is dropped: no job";
  EXPECT_FALSE(me.drain_of<protocol::ServerMsg::Units>().empty());
}

TEST(JobHandOffs, RetryDelaysDoubleUpToTheCap) {
  struct Case {
    double base, max;
    std::vector<double> delays;
  };
  // The delay is base * 2^(attempt - 1), held to max: 200 reaches 25600 at the eighth attempt, and
  // the ninth would be 51200, so it gets 43200. A NaN max sets no cap.
  const Case cases[] = {
      {200.0, 43200.0, {200, 400, 800, 1600, 3200, 6400, 12800, 25600, 43200, 43200}},
      {5.0, 60.0, {5, 10, 20, 40, 60, 60}},
      {1.0, NAN, {1, 2, 4, 8}},
  };
  for (const Case& c : cases) {
    for (std::size_t i = 0; i < c.delays.size(); ++i) {
      EXPECT_EQ(retry_delay(c.base, static_cast<std::uint32_t>(i + 1), c.max), c.delays[i]) << c.base << " #" << i + 1;
    }
  }
  // The huge max keeps the cap out of play, so only the limit on the exponent holds the delay, at
  // 13107200.
  EXPECT_EQ(retry_delay(200.0, 4294967295u, 1e300), 200.0 * 65536.0) << "the exponent stops at 16";
}

}  // namespace
}  // namespace quarn::server
