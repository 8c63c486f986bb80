/*
 * Checks how the settlement panel picks a settlement, words it and follows the camera. The first
 * two tests call nearest_settlement() and settlement_text() on hand-made data, and the last runs
 * the HUD in a headless app. Positions are unit vectors, so distances in game units are turned
 * into angles on the way in. In the app the panel reads the session's own settlements at
 * intervals, which is why that test counts frames.
 */
#include "hud/settlement_panel.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "game_ui_app.hpp"
#include "hud/hud_plugin.hpp"
#include "quarn/engine/render/render_plugin.hpp"

namespace quarn::plugins::hud {
namespace {

// A unit point `distance` game units (great circle) from +Z, toward +X.
protocol::Vec3d away(double distance) {
  // Arc length over radius gives the angle: 400 units on a radius of 12742 are about 0.0314 rad.
  const double a = distance / 12742.0;
  return {std::sin(a), 0.0, std::cos(a)};
}

protocol::SettlementView::Own settlement(std::uint64_t id, double distance) {
  protocol::SettlementView::Own s;
  s.id = id;
  s.at = away(distance);
  return s;
}

TEST(SettlementPanel, TheNearestWithin400UnitsIsShown) {
  const protocol::Vec3d camera(0, 0, 1);
  // The limit is inclusive: 400.01 is out of reach while 400.0 is shown.
  SettlementTable t{{1, settlement(1, 400.01)}};
  EXPECT_EQ(nearest_settlement(t, camera), nullptr);
  t[2] = settlement(2, 400.0);
  ASSERT_NE(nearest_settlement(t, camera), nullptr);
  EXPECT_EQ(nearest_settlement(t, camera)->id, 2u);
  t[3] = settlement(3, 150.0);
  t[4] = settlement(4, 100.0);
  EXPECT_EQ(nearest_settlement(t, camera)->id, 4u);
  // Two units are 0.000157 rad, whose cosine falls short of 1 by only about 1.2e-8, less than a
  // float can hold.
  t = {{5, settlement(5, 2.0)}};
  EXPECT_EQ(nearest_settlement(t, camera)->id, 5u) << "two units away is near, not zero";
}

TEST(SettlementPanel, TheDescription) {
  protocol::PlayerId me{};
  me[0] = 1;
  protocol::SettlementView::Own s;
  s.owner = me;
  s.population = 7;
  s.housing = 10;
  s.food = 40;
  s.food_kinds = 1;
  s.morale = 0.734f;
  s.rates = {{protocol::Resource::Wood, 12.5f}};
  // Seven people at 1.5 a day eat 10.5, shown as 11; a morale of 0.734 is shown as 73%.
  EXPECT_EQ(settlement_text(s, me, 1.5),
            "Your settlement\nPopulation  7 / 10\nFood  40  (1 kind)  ·  eats 11/day\nMorale  73%\n"
            "\nProduction (per day)\n  Wood         12.5\n");
  s.simulated = false;
  s.food_kinds = 2;
  s.starving_days = 1;
  s.idle = 3;
  s.rates.clear();
  EXPECT_EQ(settlement_text(s, me, 1.0),
            "Your settlement  ·  not simulated\nPopulation  7 / 10\nFood  40  (2 kinds)  ·  eats 7/day\n"
            "STARVING for 1 day\nMorale  73%\n\nNo production: assign villagers to woods,\nveins or working "
            "buildings.\n3 idle");
  // Figures a server may send that do not print as numbers: 0 instead.
  s.morale = NAN;
  s.starving_days = 0;
  // More rates than the panel lists, each with a figure that is not finite.
  s.rates.assign(30, {protocol::Resource::Stone, INFINITY});
  const std::string text = settlement_text(s, std::nullopt, NAN);
  EXPECT_TRUE(text.starts_with("Foreign settlement")) << text;
  EXPECT_NE(text.find("eats 0/day"), std::string::npos) << text;
  EXPECT_NE(text.find("Morale  0%"), std::string::npos) << text;
  EXPECT_EQ(text.find("nan"), std::string::npos) << text;
  EXPECT_EQ(text.find("inf"), std::string::npos) << text;
  EXPECT_NE(text.find("  …\n"), std::string::npos) << "19 entries, then the ellipsis";
  // Far too large for the counter, so the figure stops at the greatest 32-bit value instead of
  // wrapping round.
  EXPECT_NE(settlement_text(s, std::nullopt, 1e300).find("eats 4294967295/day"), std::string::npos);
}

TEST(SettlementPanel, FollowsTheCameraTwiceASecondAndHidesOnLeaving) {
  testing::GameUiApp a;
  a.app.add_plugins(HudPlugin{});
  a.start();
  // 300 units above the surface on +Z, so the settlement 120 units along the ground is within
  // range.
  a.w().spawn(engine::render::Camera3d{},
              engine::GlobalTransform::from(engine::Transform::from_xyz(0, 0, 12742.0 + 300.0)));
  a.w().resource_mut<game::Session>().own_settlements[1] = settlement(1, 120.0);
  const engine::Entity panel = a.single<SettlementPanel>();
  a.app.update();
  EXPECT_EQ(*a.w().get<engine::Visibility>(panel), engine::Visibility::Hidden) << "not before half a second";
  // With the frame before them these make 0.6 s, just past the first half-second check.
  for (int i = 0; i < 5; ++i) a.app.update();
  EXPECT_EQ(*a.w().get<engine::Visibility>(panel), engine::Visibility::Visible);
  a.to(game::AppState::MainMenu);
  EXPECT_EQ(*a.w().get<engine::Visibility>(panel), engine::Visibility::Hidden);
}

}  // namespace
}  // namespace quarn::plugins::hud
