/*
 * Checks how a villager's order becomes a concrete job: a claimed tree, a place at a vein, a trip
 * for supplies or a later retry. Most tests give an order, call the planner for that one unit and
 * read back its job, route and wake-up time; one runs the whole jobs step instead. The planner
 * takes the unit's generation along with its id, and a plan for an outdated generation has no
 * effect. Tree claims are held both in the job and in the world's claims map, and the tests check
 * that the two agree.
 */
#include <gtest/gtest.h>

#include "quarn/protocol/balance/lookups.hpp"
#include "quarn/server/job_planners.hpp"
#include "quarn/server/jobs_step.hpp"
#include "quarn/server/unit_orders.hpp"
#include "sim_fixture.hpp"

namespace quarn::server {
namespace {

using protocol::BuildingKind;
using protocol::Resource;
using protocol::UnitActivity;
using protocol::UnitOrder;
using testing::beside;

const PlayerId kMe{1};

// Starts the clock at 5000, so that wake-up times can be checked as an absolute time plus a delay.
// The territory's radius decides which trees a villager may take; tests that need a tree out of
// reach pass a smaller one.
struct Planning : testing::SimWorld {
  Planning(double territory = 3000.0) {
    with([&](WorldState& w) {
      w.territories[kMe] = Territory{home, territory};
      w.game_time = 5000.0;
      return 0;
    });
  }
  std::uint64_t ordered(UnitOrder order, const Vec3d& at) {
    const auto id = villager(kMe, at);
    with([&](WorldState& w) { return order_unit(w, id, kMe, std::move(order), w.game_time).has_value(); });
    return id;
  }
  std::uint64_t generation(std::uint64_t id) { return with([&](WorldState& w) { return unit_generation(w, id); }); }
  // Reads the generation right before planning, so the plan always counts as current. A test for
  // an outdated plan has to call plan_work itself.
  void plan(std::uint64_t id) { plan_work(world, *nav, id, generation(id)); }
};

TEST(WorkPlanning, FailedPlansBackOffAndAWalkResetsTheCount) {
  Planning p;
  const auto id = p.ordered(UnitOrder::Chop{}, p.home);  // no tree on this planet
  // The clock stands still, so the doubling delays show directly as wake-ups at 5200, 5400, 5800
  // and 6600. The job stays in PlanWork, which is what lets the next wake-up plan again.
  for (const double delay : {200.0, 400.0, 800.0, 1600.0}) {
    p.plan(id);
    EXPECT_EQ(p.wake_after_now(id), 5000.0 + delay);
    EXPECT_EQ(p.job(id).phase, JobPhase::PlanWork);
    EXPECT_EQ(p.record(id).activity, UnitActivity::Idle);
  }
  EXPECT_EQ(p.job(id).attempts, 4u);
  const std::uint64_t tree = fine_cell(beside(p.home, 1.0, 20.0));
  // A search finds nothing here, so naming the tree in the job is what lets this plan succeed.
  // Success must clear the four counted attempts, or a later failure would start from a long
  // delay.
  p.with([&](WorldState& w) { return w.unit_jobs.at(id).source = tree; });
  p.plan(id);
  EXPECT_EQ(p.job(id).attempts, 0u);
  EXPECT_EQ(p.job(id).phase, JobPhase::ToWorkTarget);
}

// The radius of 100 puts the tree at 20 inside and the one at 150 outside. Naming a tree is a wish
// and does not override the territory: the second villager falls back to a search and counts one
// failed attempt.
TEST(WorkPlanning, TheNamedTreeIsClaimedWhenItIsInsideTheZones) {
  Planning p(100.0);
  const std::uint64_t inside = fine_cell(beside(p.home, 1.0, 20.0));
  const std::uint64_t outside = fine_cell(beside(p.home, 1.0, 150.0));
  const auto a = p.ordered(UnitOrder::Chop{inside}, p.home);
  const auto b = p.ordered(UnitOrder::Chop{outside}, p.home);
  p.plan(a);
  p.plan(b);
  p.with([&](WorldState& w) {
    const UnitJob& ja = w.unit_jobs.at(a);
    EXPECT_EQ(ja.claim, inside);
    EXPECT_EQ(w.claims.at(inside), a);
    EXPECT_FALSE(ja.source);
    EXPECT_EQ(ja.phase, JobPhase::ToWorkTarget);
    EXPECT_EQ(w.units.at(a).activity, UnitActivity::Walking);
    EXPECT_LT(surface_distance(w.units.at(a).route.points.back(), *core::cell_center_dir(inside)), 1.5)
        << "it stands by the tree";
    const UnitJob& jb = w.unit_jobs.at(b);
    EXPECT_FALSE(jb.source) << "cleared whatever the outcome";
    EXPECT_FALSE(jb.claim) << "outside the territory: searched instead, and nothing found";
    EXPECT_EQ(jb.attempts, 1u);
    return 0;
  });
}

TEST(WorkPlanning, ANewTreeReleasesTheOldClaim) {
  Planning p;
  const std::uint64_t old_tree = fine_cell(beside(p.home, 2.0, 20.0));
  const std::uint64_t new_tree = fine_cell(beside(p.home, 1.0, 20.0));
  const auto id = p.ordered(UnitOrder::Chop{new_tree}, p.home);
  // Sets up a villager that already holds a tree. The claim has to be entered on both sides, in
  // the job and in the map, because a release must clear both.
  p.with([&](WorldState& w) {
    w.unit_jobs.at(id).claim = old_tree;
    w.claims[old_tree] = id;
    return 0;
  });
  p.plan(id);
  p.with([&](WorldState& w) {
    EXPECT_EQ(w.unit_jobs.at(id).claim, new_tree);
    EXPECT_FALSE(w.claims.contains(old_tree)) << "otherwise no villager could ever fell it";
    EXPECT_EQ(w.claims.size(), 1u);
    return 0;
  });
}

TEST(WorkPlanning, ManyVillagersAfterOneTreeLeaveOneClaim) {
  Planning p;
  const std::uint64_t tree = fine_cell(beside(p.home, 1.0, 20.0));
  std::vector<std::uint64_t> ids;
  // Enough of them for the step to plan on several threads.
  for (std::size_t i = 0; i < 2 * kWakeupsPerThread; ++i)
    ids.push_back(p.ordered(UnitOrder::Chop{tree}, beside(p.home, static_cast<double>(i), 5.0)));
  // Nothing calls plan() here: giving the orders must already have made the villagers due for this
  // step. All of them name the same tree, so plans made side by side compete for it and only one
  // may be applied.
  run_jobs_step(p.world, *p.nav);
  p.with([&](WorldState& w) {
    // ASSERT_EQ returns from the enclosing function, so this lambda must not return a value. On
    // failure it leaves just the lambda, before the lookup of the holder.
    ASSERT_EQ(w.claims.size(), 1u);
    const auto holder = w.claims.at(tree);
    for (const auto id : ids) {
      EXPECT_EQ(w.unit_jobs.at(id).claim.has_value(), id == holder);
      if (id != holder) {
        EXPECT_EQ(w.unit_jobs.at(id).phase, JobPhase::PlanWork);
        // A villager that lost the tree needs an entry in the wake queue. In PlanWork without one,
        // nothing would make it plan again.
        EXPECT_TRUE(std::any_of(w.wake_queue.entries().begin(), w.wake_queue.entries().end(),
                                [&](const WakeEntry& e) { return e.unit == id; }));
      }
    }
  });
}

TEST(WorkPlanning, MinersSpreadAroundTheirVeinAndStopWhenItIsGone) {
  Planning p;
  const Vec3d vein = beside(p.home, 0.5, 40.0);
  p.with([&](WorldState& w) {
    w.veins[4] = core::Vein{4, vein, 100, 2, core::VeinKind::Stone};
    return 0;
  });
  const auto a = p.ordered(UnitOrder::Mine{4}, p.home), b = p.ordered(UnitOrder::Mine{4}, p.home);
  p.plan(a);
  p.plan(b);
  const Vec3d sa = p.record(a).route.points.back(), sb = p.record(b).route.points.back();
  // The miners stand on a ring around the vein, between 2.25 and 3.75 units from its position. The
  // ends of their routes must also differ, so that two miners do not share one place.
  EXPECT_NEAR(surface_distance(sa, vein), 3.0, 0.75);
  EXPECT_NEAR(surface_distance(sb, vein), 3.0, 0.75);
  EXPECT_GT(surface_distance(sa, sb), 0.5) << "golden-angle starts by unit id";
  // The order is given while the vein still exists and planned after it has been erased. Unlike a
  // fruitless search for trees, this leaves no wake-up behind, since the named vein will not
  // return.
  const auto c = p.ordered(UnitOrder::Mine{4}, p.home);
  p.with([&](WorldState& w) { return w.veins.erase(4); });
  p.plan(c);
  EXPECT_EQ(p.record(c).activity, UnitActivity::Idle);
  EXPECT_FALSE(p.wake_after_now(c)) << "a vein that is gone: no retry";
}

TEST(WorkPlanning, AnEmptyHandedWorkerFetchesTheInputsFirst) {
  // Declared before the world, so the changed balance is in force when the world is built and, as
  // locals are destroyed in reverse order, until after it is gone.
  testing::BalanceChange inputs([](auto& b) { b.buildings[BuildingKind::Orchard].inputs = {{Resource::Fertilizer, 2}}; });
  Planning p;
  const auto orchard = p.building(kMe, BuildingKind::Orchard, beside(p.home, 0.0, 30.0));
  const auto store = p.building(kMe, BuildingKind::Warehouse, beside(p.home, 2.0, 30.0));
  p.with([&](WorldState& w) { return w.buildings.at(store).contents = {{Resource::Fertilizer, 9}}; });
  // The worker carries nothing and the orchard asks for 2 fertilizer, so the first leg must lead
  // to the warehouse, which has 9, and not to the orchard.
  const auto id = p.ordered(UnitOrder::Work{orchard, 0}, p.home);
  p.plan(id);
  EXPECT_EQ(p.job(id).phase, JobPhase::ToSupply);
  EXPECT_EQ(p.job(id).supply, store);
  EXPECT_EQ(p.job(id).wanted, static_cast<std::uint8_t>(Resource::Fertilizer));
}

TEST(WorkPlanning, APlanForAnOlderGenerationChangesNothing) {
  Planning p;
  // The tree is within reach, so a current plan would claim it and change the job. An unchanged
  // job therefore shows that the generation alone stopped the plan.
  const auto id = p.ordered(UnitOrder::Chop{fine_cell(beside(p.home, 1.0, 20.0))}, p.home);
  const UnitJob before = p.job(id);
  plan_work(p.world, *p.nav, id, p.generation(id) - 1);
  EXPECT_EQ(p.job(id), before);
}

}  // namespace
}  // namespace quarn::server
