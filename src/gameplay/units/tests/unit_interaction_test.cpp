/*
 * Checks the decisions behind holding, selecting and ordering units by calling the functions with
 * plain values, without an app or a frame. Items and label texts follow from a state number and a
 * stock, picks from a ray and candidate positions, and orders from an OrderTarget. The order test
 * changes one target step by step, so each expectation there depends on the lines before it.
 */
#include <gtest/gtest.h>

#include "gameplay/units/unit_equipment.hpp"
#include "gameplay/units/unit_orders.hpp"
#include "gameplay/units/unit_selection.hpp"
#include "quarn/core/cube.hpp"

namespace quarn::plugins::units {
namespace {

using protocol::Resource;

TEST(UnitEquipment, HeldItemsAndLabels) {
  const protocol::Stock stone_wood{{Resource::Stone, 3}, {Resource::Wood, 2}};
  EXPECT_EQ(carry_text(stone_wood), "3 Stone +1");
  EXPECT_EQ(carry_text({{Resource::Wood, 5}}), "5 Wood");
  EXPECT_EQ(carry_text({}), "");
  // In the carrying states the first good of the stock picks the model: stone gives RockA, iron
  // ore RockB and cheese a box. Nothing carried means nothing held, while the tools of states 2
  // and 4 need no goods.
  EXPECT_EQ(wanted_item(6, stone_wood), ItemKind::RockA);
  EXPECT_EQ(wanted_item(8, {{Resource::Cheese, 1}}), ItemKind::SupplyBox);
  EXPECT_EQ(wanted_item(6, {{Resource::IronOre, 1}}), ItemKind::RockB);
  EXPECT_EQ(wanted_item(6, {}), std::nullopt);
  EXPECT_EQ(wanted_item(0, stone_wood), std::nullopt);
  EXPECT_EQ(wanted_item(2, {}), ItemKind::Pickaxe);
  EXPECT_EQ(wanted_item(4, {}), ItemKind::Shovel);
  // The equipment scale grows every item, and the log's and box's offsets with it.
  EXPECT_EQ(item_transform(ItemKind::Log, 2.0f).scale, glm::vec3(50.0f));
  EXPECT_DOUBLE_EQ(item_transform(ItemKind::Log, 2.0f).translation.z, -0.26 * 50.0);
  EXPECT_EQ(item_transform(ItemKind::Pickaxe, 2.0f).translation, item_transform(ItemKind::Pickaxe, 1.0f).translation);
  EXPECT_NEAR(glm::length(item_transform(ItemKind::Shovel, 1.0f).rotation), 1.0f, 1e-4f);
}

TEST(UnitSelection, ClicksVoicesAndFocus) {
  // The limit belongs to the click: exactly 6 pixels still counts, 6.01 does not.
  EXPECT_TRUE(is_click({0, 0}, {6.0f, 0}));
  EXPECT_FALSE(is_click({0, 0}, {6.01f, 0}));
  std::vector<PickCandidate> picked;
  // The first two of five candidates carry the flag. With true as second argument they are left
  // out, 5 - 2 = 3.
  for (std::uint32_t i = 0; i < 5; ++i) picked.push_back({engine::Entity{i, 0}, {}, i < 2});
  EXPECT_EQ(voiced_count(picked, false), 5u);
  EXPECT_EQ(voiced_count(picked, true), 3u);

  // Two units in a line: the ray meets the nearer one first.
  const core::CameraRay ray{{0, 0.5f, 0}, {0, 0, -1}};
  // The farther unit is listed first, so the pick must go by distance and not by list order. The
  // third is nearest along the view but stands 5 to the side of the ray.
  std::vector<PickCandidate> own{{engine::Entity{1, 0}, {0, 0, -20}, false}, {engine::Entity{2, 0}, {0, 0, -10}, false},
                                 {engine::Entity{3, 0}, {5, 0, -5}, false}};
  // Units stand along +Y here: their positions are given relative to a far centre.
  for (auto& c : own) c.position += glm::dvec3(0, 12742, 0);
  const core::CameraRay shifted{ray.origin + glm::vec3(0, 12742, 0), ray.direction};
  EXPECT_EQ(pick_by_ray(shifted, own, 0.5f), engine::Entity(2, 0));
  EXPECT_EQ(pick_by_ray({{100, 0, 0}, {0, 0, -1}}, own, 0.5f), std::nullopt);

  EXPECT_FALSE(focus_lat_lon({}));
  // Units on opposite sides average to the centre: no move (it would be NaN).
  EXPECT_FALSE(focus_lat_lon({{0, 0, 12742}, {0, 0, -12742}}));
  const auto pole = focus_lat_lon({{0, 12742, 0}});
  ASSERT_TRUE(pole);
  // Straight over the pole the latitude stops at 85 degrees, 1.4835 in radians, short of the full
  // 90.
  EXPECT_DOUBLE_EQ(pole->first, 1.4835298641951802);
  const auto east = focus_lat_lon({{12742, 0, 0}});
  EXPECT_NEAR(east->second, std::acos(-1.0) / 2, 1e-12);
}

TEST(UnitOrders, PrecedenceAndRoutePieces) {
  // Each step below takes away the winning choice so that the next one shows: build, work, mine,
  // chop, then a plain move.
  OrderTarget t;
  t.ground = protocol::Vec3d(0, 0, 1);
  t.tree = 11;
  t.vein = 22;
  t.building = OrderTarget::Building{33, true, false, 0, "House"};
  // Turns a choice into its variant index: 0 chop, 1 mine, 2 build, 3 work. A move and no choice
  // at all both give -1, so the log line or the optional itself has to tell them apart.
  auto tag = [](const std::optional<ChosenOrder>& c) { return c && c->order ? int(c->order->value.index()) : -1; };
  EXPECT_EQ(tag(choose_order(true, 2, t)), 2);  // build
  EXPECT_EQ(choose_order(true, 2, t)->log_line, "assegno Building a 2 unità (cantiere cliccato)");
  t.building->complete = true;
  t.building->worker_slots = 3;
  const auto work = choose_order(true, 2, t);
  EXPECT_EQ(tag(work), 3);
  EXPECT_EQ(std::get<protocol::UnitOrder::Work>(work->order->value).slot, 0);
  EXPECT_EQ(work->log_line, "assegno 2 addetti a House");
  // A complete building without worker places gives no work, and the click falls through to the
  // vein behind it.
  t.building->worker_slots = 0;
  EXPECT_EQ(tag(choose_order(true, 2, t)), 1);  // mine
  t.building->own = false;
  t.vein.reset();
  EXPECT_EQ(tag(choose_order(true, 2, t)), 0);  // tree
  EXPECT_EQ(std::get<protocol::UnitOrder::Chop>(choose_order(true, 2, t)->order->value).tree, 11u);
  t.tree.reset();
  auto move = choose_order(true, 2, t);
  EXPECT_EQ(tag(move), -1);
  EXPECT_EQ(move->log_line, "ordine di movimento: 2 unità");
  t.building = OrderTarget::Building{33, true, false, 0, "House"};
  EXPECT_EQ(tag(choose_order(false, 2, t)), -1);  // soldiers only walk
  t.ground.reset();
  t.building.reset();
  EXPECT_FALSE(choose_order(true, 2, t));  // the sky

  // The argument is an angle, so a length is divided by the radius. Ten units take 3 pieces; at
  // that rate a thousand would need about 300, but the count stops at 96, and a zero length still
  // gives 1.
  EXPECT_EQ(route_pieces(1.0 / core::PLANET_RADIUS), 1u);
  EXPECT_EQ(route_pieces(10.0 / core::PLANET_RADIUS), 3u);
  EXPECT_EQ(route_pieces(1000.0 / core::PLANET_RADIUS), 96u);
  EXPECT_EQ(route_pieces(0.0), 1u);
}

}  // namespace
}  // namespace quarn::plugins::units
