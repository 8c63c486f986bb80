/*
 * Pins with worked numbers how units move along great-circle routes, how discs and collider
 * footprints are measured, how food leaves a stock and how climate scales a yield. Points are
 * directions from the planet's centre while distances and speeds are lengths on the surface, so
 * PLANET_RADIUS converts between the two. The route tests share the constants kA and kB, about
 * 0.0997 radians apart, and no test changes shared state, so their order does not matter.
 */
#include "quarn/protocol/geometry.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace quarn::protocol {
namespace {

const Vec3d kA{1, 0, 0};
const Vec3d kB = core::normalize_or_zero(Vec3d{1, 0.1, 0});

TEST(RouteHelpers, StandingAndFinishedUnitsHaveNoHeading) {
  const Route walk{{kA, kB}, 10.0, 3.0};
  // Speed 0 and a single-point route both count as standing. The lone point has length 2 and must
  // come back as kA, so positions are scaled to unit length.
  for (const Route& r : {Route{{kA, kB}, 10.0, 0.0}, Route{{Vec3d{2, 0, 0}}, 10.0, 3.0}}) {
    const auto pose = position_on_path(r, 50.0, PLANET_RADIUS);
    EXPECT_EQ(pose.position, kA);
    EXPECT_FALSE(pose.heading);
  }
  // Time 10 is the departure, when nothing has been walked yet; a time far past the arrival stays
  // at the last point instead of running beyond it.
  EXPECT_EQ(position_on_path(walk, 10.0, PLANET_RADIUS).position, kA);
  const auto done = position_on_path(walk, 1e9, PLANET_RADIUS);
  EXPECT_NEAR(done.position.y, kB.y, 1e-15);
  EXPECT_FALSE(done.heading);
}

TEST(RouteHelpers, WalksAlongTheGreatCircle) {
  const Route walk{{kA, kB}, 10.0, 3.0};
  // 40 time units at speed 3 make 120 on the surface, or about 0.009418 radians. The position is
  // (cos, sin) of that angle and the heading its tangent, (-sin, cos).
  const auto pose = position_on_path(walk, 50.0, PLANET_RADIUS);
  EXPECT_NEAR(pose.position.x, 0.999956, 1e-6);
  EXPECT_NEAR(pose.position.y, 0.009418, 1e-6);
  ASSERT_TRUE(pose.heading);
  EXPECT_NEAR(pose.heading->x, -0.009418, 1e-6);
  EXPECT_NEAR(pose.heading->y, 0.999956, 1e-6);
  // A repeated point changes nothing.
  const Route repeated{{kA, kA, kB}, 10.0, 3.0};
  EXPECT_EQ(position_on_path(repeated, 50.0, PLANET_RADIUS).position, pose.position);
}

TEST(RouteHelpers, WhatIsLeftOfTheWalk) {
  const Vec3d c{0, 1, 0};
  const Route walk{{kA, Vec3d{0, 0, 1}, c}, 0.0, 1.0};
  EXPECT_TRUE(walk_path_arcs(Route{{kA, c}, 0.0, 0.0}, 5.0, PLANET_RADIUS).empty());
  EXPECT_EQ(walk_path_arcs(walk, 0.0, PLANET_RADIUS), walk.points);
  // At speed 1 from time 0, time equals distance and each leg is one quarter. After 1.5 quarters
  // the current position and c remain; after 3 the two-leg walk is over.
  const double quarter = M_PI / 2 * PLANET_RADIUS;
  const auto left = walk_path_arcs(walk, quarter * 1.5, PLANET_RADIUS);
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[1], c);
  EXPECT_TRUE(walk_path_arcs(walk, quarter * 3, PLANET_RADIUS).empty());
}

TEST(ArcDistance, MarginShrinksTheDisc) {
  const Disc d{{0, 1, 0}, 30.0};
  // The margin of 40 exceeds the radius of 30, yet the exact centre still counts as inside: the
  // shrunken radius stops at 0 and the comparison includes the limit.
  EXPECT_TRUE(within_arc_distance(d, {0, 1, 0}, 40.0).inside);
  const Vec3d near = core::normalize_or_zero(Vec3d{0.001, 1, 0});
  const auto r = within_arc_distance(d, near, 40.0);
  EXPECT_FALSE(r.inside);
  EXPECT_NEAR(r.distance, 0.001 * PLANET_RADIUS, 1e-3);
  EXPECT_TRUE(within_arc_distance(d, near, 0.0).inside);
}

core::PartDef collider(core::ColliderShape shape) {
  core::PartDef p;
  p.kind = core::ColliderPart{shape};
  p.scale = {2, 5, 6};
  p.translation = {3, 1, 4};
  return p;
}

TEST(Footprints, BoxesAndRoundShapes) {
  core::CompositeDef def;
  def.origin = {1, 0, 1};
  def.parts = {collider(core::ColliderShape::Box), core::PartDef{}, collider(core::ColliderShape::Cylinder)};
  // A socket has no collider, so it adds no footprint and the cylinder becomes shapes[1].
  def.parts[1].kind = core::SocketPart{};
  def.parts[2].rotation = {0, 0.70710677f, 0, 0.70710677f};  // a quarter turn about +Y
  const auto shapes = collider_footprints(def);
  ASSERT_EQ(shapes.size(), 2u);
  EXPECT_EQ(shapes[0].yaw, 0.0);
  EXPECT_NEAR(shapes[1].yaw, 1.5707963, 1e-6);
  EXPECT_TRUE(shapes[0].is_box);
  EXPECT_EQ(shapes[0].half_x, 1.0);
  EXPECT_EQ(shapes[0].half_z, 3.0);
  EXPECT_EQ(shapes[0].offset_x, 2.0);
  EXPECT_EQ(shapes[0].offset_z, 3.0);
  // Offset length plus half diagonal: hypot(2, 3) + hypot(1, 3) = 3.6056 + 3.1623. A round shape
  // adds its radius instead, here half of the 6 in its scale.
  EXPECT_NEAR(footprint_radius({shapes[0]}), 6.7678, 1e-4);
  EXPECT_EQ(shapes[1].half_x, 3.0);
  EXPECT_DOUBLE_EQ(footprint_radius({shapes[1]}), std::hypot(2.0, 3.0) + 3.0);
  EXPECT_EQ(footprint_radius({}), 0.0);
}

TEST(ConsumeFood, WearsTheLargestPilesDownFirst) {
  using R = Resource;
  struct Case {
    Stock before;
    std::uint32_t amount;
    Stock after;
    std::uint32_t taken;
  };
  // Taking 15 from 20 and 10 first levels the piles at 10, then splits the remaining 5 as 3 and 2,
  // the earlier pile giving the odd one. Emptied piles leave the stock, a zero pile goes even when
  // nothing is eaten, and clay is never touched, so less than the amount may be taken.
  const Case cases[] = {
      {{{R::Apples, 20}, {R::Fish, 10}}, 15, {{R::Apples, 7}, {R::Fish, 8}}, 15},
      {{{R::Apples, 20}, {R::Fish, 20}}, 5, {{R::Apples, 17}, {R::Fish, 18}}, 5},
      {{{R::Apples, 3}}, 5, {}, 3},
      {{{R::Apples, 1}, {R::Grapes, 1}, {R::Fish, 1}}, 2, {{R::Fish, 1}}, 2},
      {{{R::Clay, 50}, {R::Straw, 9}, {R::Wood, 0}}, 0, {{R::Clay, 50}, {R::Straw, 9}}, 0},
      {{{R::Clay, 50}, {R::Apples, 4}}, 10, {{R::Clay, 50}}, 4},
  };
  for (const auto& c : cases) {
    Stock s = c.before;
    EXPECT_EQ(consume_food(s, c.amount), c.taken);
    EXPECT_EQ(s, c.after);
  }
}

TEST(ClimateYield, SeasonsZonesAndHemispheres) {
  EXPECT_FLOAT_EQ(climate_yield(BuildingKind::CerealField, 40, 15, 360), 0.0f);
  EXPECT_FLOAT_EQ(climate_yield(BuildingKind::CerealField, 40, 195, 360), 1.35f);
  EXPECT_FLOAT_EQ(climate_yield(BuildingKind::CerealField, 40, 285, 360), 2.25f);
  // South of the equator the seasons are half a year apart: day 195 at -40 yields what day 15 does
  // at 40.
  EXPECT_FLOAT_EQ(climate_yield(BuildingKind::CerealField, -40, 195, 360), 0.0f);
  EXPECT_FLOAT_EQ(climate_yield(BuildingKind::OliveGrove, 70, 100, 360), 0.0f);
  EXPECT_FLOAT_EQ(climate_yield(BuildingKind::House, 70, 100, 360), 1.0f);
  BuildingRecord b;
  b.kind = BuildingKind::FishingPier;
  b.at = {0, 0, 0};
  b.productivity = 2.0f;
  EXPECT_FLOAT_EQ(producer_climate_yield(b, 10, 360), 2.4f);
  // A negative productivity gives 0, not a negative yield.
  b.productivity = -1.0f;
  EXPECT_FLOAT_EQ(producer_climate_yield(b, 10, 360), 0.0f);
}

}  // namespace
}  // namespace quarn::protocol
