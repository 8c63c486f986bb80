/*
 * Checks how orders to units become jobs, and the bookkeeping that goes with them. order_unit
 * validates an order, replaces the job and queues a wake-up. Each wake-up carries a generation, so
 * a later order or a stop makes earlier ones stale, and they are dropped when popped. Further
 * tests cover the jobs rebuilt from saved tasks, the index from coarse cells to the units whose
 * paths cross them, and the list of felled trees.
 */
#include "quarn/server/unit_orders.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "quarn/core/cube.hpp"
#include "quarn/protocol/geometry.hpp"
#include "quarn/server/buildings.hpp"
#include "quarn/server/settlements.hpp"
#include "quarn/server/world_geometry.hpp"
#include "quarn/server/world_queries.hpp"

namespace quarn::server {
namespace {

using protocol::BuildingKind;
using protocol::UnitKind;
using protocol::UnitOrder;

const PlayerId kMe{1}, kOther{2};
// Positions are directions of length 1 on the sphere, so the small offsets added below are
// normalized again before use.
const Vec3d kHere = unit(Vec3d(0.3, 0.2, 1.0));

struct Units {
  WorldState w{ServerConfig{}};
  std::uint64_t add(UnitKind kind = UnitKind::Villager, const PlayerId& owner = kMe) {
    return spawn_unit(w, owner, kind, protocol::single_point_path(kHere)).id;
  }
  std::uint64_t field(bool complete = true, const PlayerId& owner = kMe) {
    NewBuilding b;
    b.owner = owner;
    b.kind = BuildingKind::CerealField;  // three worker slots
    b.position = kHere;
    b.complete = complete;
    return insert_building(w, std::move(b)).id;
  }
  // Gives the slot that was really assigned, or nothing if the order was refused. It lets a test
  // compare both outcomes in one line.
  std::optional<std::uint8_t> work(std::uint64_t unit, std::uint64_t building, std::uint8_t asked = 0) {
    auto r = order_unit(w, unit, kMe, UnitOrder::Work{building, asked}, 0.0);
    if (!r) return std::nullopt;
    return std::get<UnitOrder::Work>(r->task->value).slot;
  }
};

TEST(UnitOrders, WorkOrdersTakeTheLowestFreeSlotOfACompleteOwnBuilding) {
  Units u;
  const auto field = u.field();
  const auto a = u.add(), b = u.add(), c = u.add(), d = u.add();
  EXPECT_EQ(u.work(a, field, 2), 0) << "the slot the client sent is ignored";
  EXPECT_EQ(u.work(b, field), 1);
  EXPECT_EQ(u.work(c, field), 2);
  EXPECT_EQ(u.work(d, field), std::nullopt) << "every slot taken";
  // The field is full at this point. If the unit's own slot counted as taken, repeating its order
  // would be refused.
  EXPECT_EQ(u.work(b, field), 1) << "its own old slot does not count";
  EXPECT_EQ(u.work(d, u.field(false)), std::nullopt);
  EXPECT_EQ(u.work(d, u.field(true, kOther)), std::nullopt);
  EXPECT_EQ(u.work(d, 999), std::nullopt);
  // Reads the stored tasks again after the refused orders, to show that a refusal moved nobody.
  auto slot_of = [&](std::uint64_t id) { return std::get<UnitOrder::Work>(u.w.units.at(id).task->value).slot; };
  EXPECT_EQ(slot_of(a), 0);
  EXPECT_EQ(slot_of(b), 1);
  EXPECT_EQ(slot_of(c), 2);
}

TEST(UnitOrders, OnlyTheSendersVillagersTakeOrdersAndDropWhatTheyCarry) {
  Units u;
  const auto villager = u.add(), soldier = u.add(UnitKind::Soldier), scout = u.add(UnitKind::Scout);
  const auto foreign = u.add(UnitKind::Villager, kOther);
  u.w.units.at(villager).carried = {{protocol::Resource::Wood, 5}};
  u.w.units.at(villager).route = protocol::Route{{kHere, unit(kHere + Vec3d(0.001, 0, 0))}, 3.0, 1.0};
  const auto walking = u.w.units.at(villager).route;
  // Soldier and scout belong to the sender but are of the wrong kind, and the foreign villager is
  // of the right kind but has another owner. Each refusal thus has a single cause.
  for (const auto id : {soldier, scout, foreign}) EXPECT_FALSE(order_unit(u.w, id, kMe, UnitOrder::Chop{7}, 0.0));
  const auto r = order_unit(u.w, villager, kMe, UnitOrder::Chop{7}, 5.0);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->carried.empty());
  EXPECT_EQ(r->route, walking) << "the order does not interrupt the walk";
  const UnitJob& job = u.w.unit_jobs.at(villager);
  EXPECT_EQ(job.phase, JobPhase::PlanWork);
  EXPECT_EQ(job.source, 7u);
  EXPECT_EQ(job.wanted, kNoResource);
}

TEST(UnitOrders, OnlyTheLatestWakeUpOfAUnitIsLive) {
  Units u;
  const auto a = u.add(), b = u.add();
  // Sequence numbers follow the calls: 1 and 2 for these orders, 3 to 5 for b and 6 for the extra
  // wake-up of a. Number 6 is due at 99.5 and so comes out before number 2, due at 100.
  order_unit(u.w, a, kMe, UnitOrder::Mine{3}, 100.0);
  order_unit(u.w, a, kMe, UnitOrder::Mine{4}, 100.0);
  for (int i = 0; i < 3; ++i) schedule_unit_wakeup(u.w, b, 100.0);
  schedule_unit_wakeup(u.w, a, 99.5);
  EXPECT_FALSE(pop_due_wakeup(u.w, 99.0));
  // b was never given an order, and entries of a unit without a job are dropped. The bare job
  // makes its three wake-ups count.
  u.w.unit_jobs[b] = UnitJob{};
  std::vector<std::pair<std::uint64_t, std::uint64_t>> popped;  // unit, sequence
  while (auto e = pop_due_wakeup(u.w, 100.0)) popped.emplace_back(e->unit, e->sequence);
  // a's first order's wake-up (sequence 1) went stale; b's three come in push order.
  EXPECT_EQ(popped, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{a, 6}, {a, 2}, {b, 3}, {b, 4}, {b, 5}}));
  // A unit without a job wakes no more.
  schedule_unit_wakeup(u.w, a, 101.0);
  stop_unit(u.w, a, kMe);
  EXPECT_FALSE(pop_due_wakeup(u.w, 200.0));
}

TEST(UnitOrders, ABatchOfWakeUpsCountsOnlyCurrentOnesAndLeavesTheRestQueued) {
  // The same queue popped one at a time and in batches of every size gives
  // the same entries in the same order, stale ones dropped on the way.
  auto queue = [] {
    auto u = std::make_unique<Units>();
    std::vector<std::uint64_t> ids;
    for (int i = 0; i < 5; ++i) ids.push_back(u->add());
    for (const auto id : ids) order_unit(u->w, id, kMe, UnitOrder::Mine{3}, 1.0);  // a wake-up each
    for (int round = 0; round < 3; ++round) {
      // Later rounds are due earlier, at 10, 9 and 8, so entries that came out in the order they
      // were pushed would be noticed.
      for (const auto id : ids) schedule_unit_wakeup(u->w, id, 10.0 - round);
      // Drops the wake-up of its order and that of round 0, which leaves this unit with rounds 1
      // and 2.
      if (round == 0) bump_unit_generation(u->w, ids[1]);  // its entries so far go stale
    }
    bump_unit_generation(u->w, ids[3]);         // all of its entries go stale
    u->w.unit_jobs.erase(ids[4]);                // no job: none of its entries counts
    schedule_unit_wakeup(u->w, ids[0], 100.0);  // not due
    return u;
  };
  std::vector<WakeEntry> one_by_one;
  {
    auto u = queue();
    while (auto e = pop_due_wakeup(u->w, 50.0)) one_by_one.push_back(*e);
    EXPECT_EQ(u->w.wake_queue.size(), 1u);
  }
  // 5 units with 4 entries each make 20, plus one not yet due. Units 3 and 4 lose all 8 and unit 1
  // loses 2, so 10 remain to be returned.
  ASSERT_EQ(one_by_one.size(), 10u) << "units 0 and 2 four times, unit 1 twice";
  EXPECT_TRUE(std::is_sorted(one_by_one.begin(), one_by_one.end(), [](const WakeEntry& a, const WakeEntry& b) {
    return a.time < b.time || (a.time == b.time && a.sequence < b.sequence);
  })) << "earliest first, then in the order scheduled";
  for (std::size_t max = 1; max <= 8; ++max) {
    auto u = queue();
    std::vector<WakeEntry> batched;
    for (;;) {
      const auto batch = pop_due_wakeups(u->w, 50.0, max);
      EXPECT_LE(batch.size(), max);
      batched.insert(batched.end(), batch.begin(), batch.end());
      // A short batch is the sign that nothing more is due. That holds because stale entries do
      // not use up places: if they did, a batch could come back short with current entries still
      // queued. With max = 5 the end shows as an empty third batch.
      if (batch.size() < max) break;
    }
    EXPECT_EQ(batched, one_by_one) << max;
    EXPECT_EQ(u->w.wake_queue.size(), 1u) << "the wake-up not yet due stays";
  }
}

TEST(UnitOrders, StopClearsTheJobButNotTheWalk) {
  Units u;
  const auto id = u.add();
  order_unit(u.w, id, kMe, UnitOrder::Chop{}, 0.0);
  // A claim is kept on both sides, in the job and in the map from target to unit, so the test
  // fills both. Claim 43 belongs to another unit and must survive.
  u.w.unit_jobs.at(id).claim = 42;
  u.w.claims[42] = id;
  u.w.claims[43] = 999;
  u.w.units.at(id).carried = {{protocol::Resource::Wood, 1}};
  EXPECT_FALSE(stop_unit(u.w, id, kOther));
  const auto r = stop_unit(u.w, id, kMe);
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->task);
  EXPECT_TRUE(r->carried.empty());
  EXPECT_FALSE(u.w.unit_jobs.contains(id));
  EXPECT_FALSE(u.w.claims.contains(42));
  EXPECT_TRUE(u.w.claims.contains(43));
}

TEST(UnitOrders, ResumedJobsWaitAtTheRightStepAndWakeAtOnce) {
  Units u;
  const auto chopper = u.add(), builder = u.add(), idle = u.add();
  // Just the task in the unit's record is set, with no job beside it. The resume step has to work
  // out the phase from the task and the load.
  u.w.units.at(chopper).task = UnitOrder::Chop{};
  u.w.units.at(chopper).carried = {{protocol::Resource::Wood, 3}};
  u.w.units.at(builder).task = UnitOrder::Build{9};
  resume_unit_jobs(u.w, 50.0);
  // A chopper with wood in hand goes on to unload it, while a builder with empty hands starts by
  // fetching material.
  EXPECT_EQ(u.w.unit_jobs.at(chopper).phase, JobPhase::PlanUnload);
  EXPECT_EQ(u.w.unit_jobs.at(builder).phase, JobPhase::PlanSupply);
  EXPECT_EQ(u.w.unit_jobs.at(builder).site, 9u);
  EXPECT_FALSE(u.w.unit_jobs.contains(idle));
  EXPECT_FALSE(u.w.units.at(chopper).carried.empty()) << "goods stay in hand";
  EXPECT_EQ(u.w.wake_queue.size(), 2u);
  const WakeEntry* first = u.w.wake_queue.top();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->time, 50.0);
}

TEST(UnitOrders, PathCellsAreTheCoarseCellsCrossedEachOnce) {
  const Vec3d a = kHere;
  // So small a step that both ends lie in one coarse cell, so the path lists a single cell.
  const Vec3d b = unit(kHere + Vec3d(1e-5, 0, 0));
  const Vec3d far = unit(kHere + Vec3d(0.02, 0, 0));
  EXPECT_TRUE(cells_along_path(std::vector<Vec3d>{a}).empty());
  EXPECT_EQ(cells_along_path(std::vector<Vec3d>{a, b}), std::vector<std::uint64_t>{coarse_cell(a)});
  const auto there = cells_along_path(std::vector<Vec3d>{a, far});
  EXPECT_EQ(cells_along_path(std::vector<Vec3d>{a, far, a}), there) << "crossing back lists a cell once";
  // The steps below use the first, second and last cell as three different ones.
  EXPECT_GE(there.size(), 4u);
  EXPECT_TRUE(std::is_sorted(there.begin(), there.end()));

  WorldState w{ServerConfig{}};
  record_unit_path(w, 1, far, there);
  record_unit_path(w, 2, far, {there.front()});
  // Replaces the whole path of unit 1. The first cell keeps unit 2, the last keeps unit 1, and the
  // cells between have nobody left and are removed, which leaves 2 entries.
  record_unit_path(w, 1, a, {there.back()});
  EXPECT_EQ(w.cell_paths.at(there.front()), IdSet{2});
  EXPECT_EQ(w.cell_paths.at(there.back()), IdSet{1});
  EXPECT_EQ(w.cell_paths.size(), 2u);
  // A new path sharing a cell with the old one, listed out of order and twice.
  record_unit_path(w, 1, a, {there.back(), there[1], there.back()});
  // The stored list is sorted and free of repeats even though the input was neither.
  EXPECT_EQ(w.path_cells.at(1), (std::vector<std::uint64_t>{there[1], there.back()}));
  EXPECT_EQ(w.cell_paths.at(there[1]), IdSet{1});
  EXPECT_EQ(w.cell_paths.at(there.back()), IdSet{1});
  EXPECT_EQ(w.cell_paths.size(), 3u);
  // Dropping the second cell brings the map to 2 entries, and forgetting unit 2 empties the first
  // cell too, which leaves 1.
  record_unit_path(w, 1, a, {there.back()});
  EXPECT_FALSE(w.cell_paths.contains(there[1]));
  forget_unit_path_cells(w, 2);
  EXPECT_EQ(w.cell_paths.size(), 1u);
  EXPECT_EQ(w.path_goals.at(2), far) << "the goal outlives the cells";
}

TEST(UnitOrders, FelledTreesStayDownForTheRegrowthTimeAndForeverWhenMarkedSo) {
  WorldState w{ServerConfig{}};
  const double day = 86400.0, regrow = 20 * day;  // the default balance
  w.felled_trees[1] = 1000.0;
  // Felled exactly one regrowth time ago, 20 * 86400 = 1728000 seconds: the limit itself already
  // counts as regrown, so tree 2 is missing from the result.
  w.felled_trees[2] = 1000.0 - regrow;
  // Minus infinity also means forever. Judged by age alone this tree would be endlessly old and
  // long regrown, so infinite times need their own check.
  w.felled_trees[3] = -std::numeric_limits<double>::infinity() + 0.0;
  w.felled_trees[4] = std::numeric_limits<double>::infinity();
  auto left = felled_trees_not_regrown(w, 1000.0);
  // Sorted so that the comparison does not depend on the order in which the ids come back.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::uint64_t>{1, 3, 4}));
  // A tree on the face edge (u = 1) lands in column 625.
  const Vec3d edge = *core::face_uv_to_dir(4, 1.0, 0.5);
  index_felled_tree(w, 7, edge);
  // This is the one tree that was indexed, so the first key in the map is its cell.
  EXPECT_EQ(core::cell_column(w.felled_tree_cells.begin()->first), 625u);
}

}  // namespace
}  // namespace quarn::server
