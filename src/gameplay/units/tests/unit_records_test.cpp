/*
 * Feeds hand-made messages to the unit registry and checks the bookkeeping that follows: records
 * kept or refused, route points counted, ids waiting in the backlog and rigs to drop. Records go
 * in through apply_units_message, ids enter the backlog through the queue helper or cull_units,
 * and take_spawn_batch draws them out again. The tests enter entities in the registry themselves,
 * so no rig is really spawned. The route test stands apart and compares prepare_route with the
 * protocol's own path function.
 */
#include "gameplay/units/unit_records.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "gameplay/units/unit_motion.hpp"
#include "gameplay/units/unit_route.hpp"
#include "quarn/core/cube.hpp"

namespace quarn::plugins::units {
namespace {

using game::units::UnitsMsg;

// Two points per record: the route_points sums in the bounds test count on each plain unit adding
// exactly 2.
protocol::UnitRecord unit(std::uint64_t id, protocol::UnitKind kind = protocol::UnitKind::Villager) {
  protocol::UnitRecord r;
  r.id = id;
  r.kind = kind;
  r.route.points = {{0, 0, 1}, {0, 0.01, 1}};
  r.route.speed = 1.0;
  return r;
}

// Without an out argument the effects land in a local and are dropped, for steps where only the
// registry's state matters.
void apply(UnitRegistry& r, UnitsMsg msg, ApplyEffects* out = nullptr) {
  ApplyEffects fx;
  apply_units_message(r, msg, out ? *out : fx);
}

// The set decides whether the backlog grows, so an id that is still marked as queued cannot be
// added a second time.
void queue(UnitRegistry& r, std::uint64_t id) {
  if (r.queued.insert(id).second) r.backlog.push_back(id);
}

// A server announcing ever-new ids: the registry stops at its bounds (known
// ids still update), the route points are counted through updates, removals
// and resets, and removals make room again.
TEST(UnitRecords, EverNewIdsStopAtTheRegistryBoundsAndRemovalsMakeRoom) {
  UnitRegistry r;
  std::vector<protocol::UnitRecord> rows;
  for (std::uint64_t id = 0; id < kMaxUnitRecords + 500; ++id) rows.push_back(unit(id));
  ApplyEffects fx;
  apply(r, UnitsMsg{UnitsMsg::List{std::move(rows)}}, &fx);
  EXPECT_EQ(r.units.size(), kMaxUnitRecords);
  EXPECT_EQ(fx.over_bound, 500u);
  EXPECT_EQ(r.route_points, 2 * kMaxUnitRecords);
  protocol::UnitRecord moved = unit(7);
  moved.route.points.assign(5, {0, 0, 1});
  ApplyEffects known;
  apply(r, UnitsMsg{UnitsMsg::List{{moved, unit(kMaxUnitRecords + 1)}}}, &known);
  EXPECT_EQ(known.over_bound, 1u) << "only the new id is dropped";
  EXPECT_EQ(r.units.at(7).record.route.points.size(), 5u);
  // Unit 7 goes from 2 points to 5, a net gain of 3; the dropped new id adds nothing.
  EXPECT_EQ(r.route_points, 2 * kMaxUnitRecords + 3);
  apply(r, UnitsMsg{UnitsMsg::Gone{{7, 8}}});
  // Unit 7 takes its 5 points along and unit 8 its 2, so the count moves from +3 to -4.
  EXPECT_EQ(r.route_points, 2 * kMaxUnitRecords - 4);
  // The same id that was dropped above now fits, because two places are free.
  apply(r, UnitsMsg{UnitsMsg::List{{unit(kMaxUnitRecords + 1)}}});
  EXPECT_TRUE(r.units.contains(kMaxUnitRecords + 1));

  // The route points' own bound: a few records of long routes fill it.
  UnitRegistry p;
  protocol::UnitRecord longest = unit(1);
  // Each route takes half of the point bound, so two fit and the third is over it, although the
  // record count is nowhere near its own bound.
  longest.route.points.assign(kMaxUnitRoutePoints / 2, {0, 0, 1});
  std::vector<protocol::UnitRecord> longs;
  for (std::uint64_t id = 1; id <= 3; ++id) {
    longest.id = id;
    longs.push_back(longest);
  }
  ApplyEffects over;
  apply(p, UnitsMsg{UnitsMsg::List{std::move(longs)}}, &over);
  EXPECT_EQ(p.units.size(), 2u);
  EXPECT_EQ(over.over_bound, 1u);
  apply(p, UnitsMsg{UnitsMsg::Reset{}});
  EXPECT_EQ(p.route_points, 0u);
}

TEST(UnitRecords, DrainSpendsItsBudgetInQueueOrderAndSkipsRemovedIds) {
  UnitRegistry r;
  std::vector<protocol::UnitRecord> rows;
  for (std::uint64_t id = 0; id < 1000; ++id) rows.push_back(unit(id));
  apply(r, UnitsMsg{UnitsMsg::List{rows}});
  for (std::uint64_t id = 0; id < 1000; ++id) queue(r, id);
  std::vector<std::size_t> spawned;
  for (int frame = 0; frame < 3; ++frame) {
    const auto batch = take_spawn_batch(r, kSpawnBudget);
    if (frame == 0) {
      EXPECT_EQ(batch.front(), 0u);
    }
    // Enters an entity for each id taken, as a spawner would; the batch itself is only a list of
    // ids.
    for (std::uint64_t id : batch) r.entities.emplace(id, engine::Entity{});
    spawned.push_back(batch.size());
  }
  // 1000 queued ids at 400 a call leave 200 for the third.
  EXPECT_EQ(spawned, (std::vector<std::size_t>{400, 400, 200}));

  // Removed while queued: taken (counting) but never spawned; re-sent and
  // queued again, it spawns once.
  UnitRegistry g;
  apply(g, UnitsMsg{UnitsMsg::List{{unit(1), unit(2)}}});
  queue(g, 1);
  queue(g, 2);
  // Id 99 was never announced; naming it in a removal must not disturb the others.
  apply(g, UnitsMsg{UnitsMsg::Gone{{1, 99}}});
  // The budget of 1 goes on the removed id 1, so the batch is empty even though 2 is still
  // waiting.
  EXPECT_EQ(take_spawn_batch(g, 1), std::vector<std::uint64_t>{});
  EXPECT_EQ(take_spawn_batch(g, 5), std::vector<std::uint64_t>{2});
  apply(g, UnitsMsg{UnitsMsg::Gone{{2}}});
  apply(g, UnitsMsg{UnitsMsg::List{{unit(2)}}});
  queue(g, 2);
  // Passes only if 2 has left the queued set by now; otherwise the queue helper would have ignored
  // it.
  EXPECT_EQ(take_spawn_batch(g, 5), std::vector<std::uint64_t>{2});

  game::units::UnitAssets assets;
  assets.king = engine::Handle<engine::scene::GltfModel>(std::make_shared<engine::detail::HandleSlot>());
  assets.peasant_male = engine::Handle<engine::scene::GltfModel>(std::make_shared<engine::detail::HandleSlot>());
  assets.peasant_female = engine::Handle<engine::scene::GltfModel>(std::make_shared<engine::detail::HandleSlot>());
  // The addresses of the returned handles are compared, which shows the field that was picked.
  // Villagers 7 and 8 get different models, while scout 7 gets the king's, so the kind counts
  // before the id.
  EXPECT_EQ(&rig_model(assets, unit(7)), &assets.peasant_female);
  EXPECT_EQ(&rig_model(assets, unit(8)), &assets.peasant_male);
  EXPECT_EQ(&rig_model(assets, unit(7, protocol::UnitKind::Scout)), &assets.king);
}

TEST(UnitRecords, ResetAndRigUpdates) {
  UnitRegistry r;
  apply(r, UnitsMsg{UnitsMsg::List{{unit(1), unit(2)}}});
  // Only unit 1 has an entity, so the resent record has a rig to update, and the reset below
  // reports one despawn for two records.
  r.entities.emplace(1, engine::Entity{5, 0});
  ApplyEffects fx;
  protocol::UnitRecord moved = unit(1);
  moved.route.speed = 3.0;
  apply(r, UnitsMsg{UnitsMsg::List{{moved}}}, &fx);
  ASSERT_EQ(fx.update.size(), 1u);
  EXPECT_EQ(fx.update[0].second->record.route.speed, 3.0);
  ApplyEffects reset;
  apply(r, UnitsMsg{UnitsMsg::Reset{}}, &reset);
  EXPECT_EQ(reset.despawn.size(), 1u);
  // The queued set has to be emptied along with the backlog: an id left in it could not be queued
  // again after the reset.
  EXPECT_TRUE(r.units.empty() && r.entities.empty() && r.backlog.empty() && r.queued.empty());
}

// A route that cannot be shown would put the rig at the planet's centre or
// give it NaN transforms: the record is refused and the previous one kept.
TEST(UnitRecords, UnusableRoutesAreRefusedKeepingThePreviousRecord) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  UnitRegistry r;
  apply(r, UnitsMsg{UnitsMsg::List{{unit(1)}}});
  std::vector<protocol::UnitRecord> bad;
  // Five copies of a good record, each then spoiled in one way: no points, a NaN coordinate, an
  // infinite departure, a NaN speed, and a zero vector, which has no direction.
  for (int k = 0; k < 5; ++k) bad.push_back(unit(1));
  bad[0].route.points.clear();
  bad[1].route.points[1].x = nan;
  bad[2].route.depart = inf;
  bad[3].route.speed = nan;
  bad[4].route.points[0] = {0, 0, 0};
  bad.push_back(unit(3));  // a good one in the same message is kept
  ApplyEffects fx;
  apply(r, UnitsMsg{UnitsMsg::List{bad}}, &fx);
  EXPECT_EQ(fx.refused, 5u);
  EXPECT_EQ(r.units.at(1).record, unit(1));
  EXPECT_TRUE(r.units.count(3));
  // The unspoiled route has no fault, so the five refusals come from the spoiled fields and not
  // from the helper's route.
  EXPECT_FALSE(route_fault(unit(1).route));
}

// The prepared route gives the shared helper's places, found by binary search.
TEST(UnitRoute, MatchesPositionOnPath) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (int trial = 0; trial < 50; ++trial) {
    protocol::Route route;
    core::Vec3d p = glm::normalize(core::Vec3d(u(rng), u(rng), u(rng)));
    for (int k = 0; k < 1 + trial % 7; ++k) {
      // Points are stretched to between 1 and 1.5 times unit length, so both functions must cope
      // with points off the unit sphere. The count runs from 1 to 7, which includes a route with
      // no leg at all.
      route.points.push_back(p * (1.0 + 0.5 * std::abs(u(rng))));
      p = glm::normalize(p + 0.002 * core::Vec3d(u(rng), u(rng), u(rng)));
    }
    if (trial % 5 == 0) route.points.push_back(route.points.back());  // an empty leg
    route.depart = 100.0;
    // Every ninth trial, starting with the first, has speed 0, the case where a division by speed
    // would fail.
    route.speed = trial % 9 == 0 ? 0.0 : 0.5 + std::abs(u(rng));
    const UnitRoute prepared = prepare_route(route);
    // Starts 10 before the departure at 100, so the waiting unit's pose is compared too.
    for (double t = 90.0; t < 300.0; t += 3.7) {
      const protocol::RoutePose want = protocol::position_on_path(route, t, core::PLANET_RADIUS);
      const protocol::RoutePose got = prepared.pose(t);
      EXPECT_NEAR(glm::distance(got.position, want.position), 0.0, 1e-9) << trial << " " << t;
      EXPECT_EQ(got.heading.has_value(), want.heading.has_value()) << trial << " " << t;
      if (got.heading && want.heading) {
        EXPECT_NEAR(glm::distance(*got.heading, *want.heading), 0.0, 1e-6);
      }
      // Empty legs are dropped from the prepared points.
      if (trial % 5 != 0) {
        EXPECT_EQ(prepared.remaining(t).size(), protocol::walk_path_arcs(route, t, core::PLANET_RADIUS).size());
      }
    }
  }
}

TEST(UnitCulling, DistancesScaleWithDetailAndSelectedRigsStay) {
  // The distances are ordered hide, spawn, despawn. The gap from 595 to 805 keeps a rig near the
  // edge from being created and dropped by turns.
  EXPECT_FLOAT_EQ(kHideDistance * detail_factor(0), 560.0f);
  EXPECT_FLOAT_EQ(kSpawnDistance * detail_factor(0), 595.0f);
  EXPECT_FLOAT_EQ(kDespawnDistance * detail_factor(0), 805.0f);
  EXPECT_FLOAT_EQ(detail_factor(9), 1.25f);

  // Units along a meridian at 0, 500, 595, 700 and 900 units from the camera.
  UnitRegistry r;
  std::vector<protocol::UnitRecord> rows;
  const double arcs[] = {0.0, 500.0, 595.0, 700.0, 900.0};
  for (std::uint64_t id = 0; id < 5; ++id) {
    protocol::UnitRecord rec = unit(id);
    // Arc length over radius gives the angle from the z axis, on which the camera sits, so each
    // entry is the unit's distance along the surface.
    const double a = arcs[id] / core::PLANET_RADIUS;
    rec.route.points = {{std::sin(a), 0.0, std::cos(a)}};
    rows.push_back(rec);
  }
  apply(r, UnitsMsg{UnitsMsg::List{rows}});
  const glm::vec3 camera(0.0f, 0.0f, static_cast<float>(core::PLANET_RADIUS));
  r.entities.emplace(3, engine::Entity{30, 0});
  r.entities.emplace(4, engine::Entity{40, 0});
  // The predicate plays the selection: index 40 is unit 4, at 900 and so past the despawn distance
  // of 805.
  const auto dropped = cull_units(r, camera, detail_factor(0), 0.0, [](engine::Entity e) { return e.index == 40; });
  EXPECT_TRUE(dropped.empty());  // 700 is in the band; 900 is selected
  // Sorted because this test checks which ids were queued, not their order.
  std::vector<std::uint64_t> queued(r.backlog.begin(), r.backlog.end());
  std::sort(queued.begin(), queued.end());
  EXPECT_EQ(queued, (std::vector<std::uint64_t>{0, 1, 2}));  // 595 inclusive
  // With nothing selected, unit 4 is dropped; unit 3 at 700 is still inside 805 and stays.
  const auto again = cull_units(r, camera, detail_factor(0), 0.0, [](engine::Entity) { return false; });
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].index, 40u);
  EXPECT_EQ(r.backlog.size(), 3u);  // not queued twice
}

}  // namespace
}  // namespace quarn::plugins::units
