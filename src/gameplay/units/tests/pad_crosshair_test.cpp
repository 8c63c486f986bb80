#include "gameplay/units/pad_crosshair.hpp"

#include <gtest/gtest.h>

#include "gameplay/ambient_audio/ambient_audio_types.hpp"
#include "gameplay/units/unit_registry.hpp"
#include "gameplay/units/units_types.hpp"
#include "input/pad_nav.hpp"
#include "settings/settings.hpp"
#include "shared/app_state.hpp"
#include "shared/session.hpp"
#include "quarn/engine/default_plugins.hpp"
#include "quarn/engine/message.hpp"
#include "quarn/engine/render/render_plugin.hpp"
#include "quarn/engine/state.hpp"
#include "quarn/engine/transform.hpp"
#include "quarn/engine/ui/node.hpp"

namespace quarn::input {
namespace {

constexpr double kSea = 12742.0;

TEST(PadTargetPick, NearestInsideTheRadius) {
  const glm::vec2 centre{640.0f, 360.0f};
  // Magnet on (160 px): a unit 150 px away is the target; off (70 px) it is not.
  EXPECT_EQ(nearest_within({{790.0f, 360.0f}}, centre, kMagnetRadius), 0u);
  EXPECT_EQ(nearest_within({{790.0f, 360.0f}}, centre, kTargetRadius), std::nullopt);
  // Of 60 and 40 px the nearer; on a tie the first.
  EXPECT_EQ(nearest_within({{700.0f, 360.0f}, {640.0f, 400.0f}}, centre, kTargetRadius), 1u);
  EXPECT_EQ(nearest_within({{680.0f, 360.0f}, {600.0f, 360.0f}}, centre, kTargetRadius), 0u);
  EXPECT_EQ(nearest_within({{NAN, NAN}}, centre, kMagnetRadius), std::nullopt);
}

TEST(PadTargetPick, ThePlanetHidesItsFarSide) {
  const glm::dvec3 camera{0.0, 0.0, 30000.0};
  struct Case {
    glm::dvec3 unit;
    bool hidden;
  };
  const Case cases[] = {
      {{0.0, 0.0, kSea + 2.0}, false},    // facing the camera
      {{0.0, 0.0, kSea - 0.5}, false},    // on a beach just below sea level
      {{0.0, 0.0, -kSea - 2.0}, true},    // straight behind the planet
      {glm::normalize(glm::dvec3(1, 0, 1)) * (kSea + 2.0), false},  // towards the rim, still in view
      {{kSea + 2.0, 0.0, 0.0}, true},     // past the horizon
      {{0.0, 0.0, 20000.0}, false},       // in the air in front
  };
  for (const Case& c : cases) EXPECT_EQ(hidden_by_planet(camera, c.unit), c.hidden) << c.unit.z;
}

// The crosshair's systems in an app: the camera looks at the planet from
// 30,000 straight down the z axis, so a unit at the near pole is at the
// window's centre, as is one at the far pole behind the planet.
struct CrosshairApp {
  engine::App app;
  protocol::PlayerId me{1};
  engine::Entity near_own, far_own, foreign, aside;

  CrosshairApp() {
    app.add_plugins(engine::DefaultPlugins::headless());
    app.insert_resource(net::Settings{});
    app.insert_resource(InputState{});  // set by hand: no sampling of devices here
    app.add_plugins(PadNavPlugin{});
    add_crosshair_systems(app);  // the units plugin adds them in the game
    app.init_state(game::AppState::InGame);
    game::Session session;
    session.me = me;
    app.insert_resource(std::move(session));
    auto& w = app.world();
    const engine::Transform eye = engine::Transform::from_xyz(0, 0, 30000).looking_at({0, 0, 0}, {0, 1, 0});
    w.spawn(engine::render::Camera3d{}, eye, engine::GlobalTransform::from(eye));
    auto unit = [&](protocol::PlayerId owner, glm::dvec3 at) {
      plugins::units::Unit u;
      u.record.owner = owner;
      return w.spawn(u, engine::Transform::from_translation(at));
    };
    far_own = unit(me, {0, 0, -kSea - 2});  // met first: without the planet's cover it would win
    near_own = unit(me, {0, 0, kSea + 2});
    foreign = unit(protocol::PlayerId{2}, {0, 0, kSea + 2});
    aside = unit(me, glm::normalize(glm::dvec3(0.3, 0, 1)) * (kSea + 2));  // far from the centre on screen
    w.insert(aside, game::units::Selected{});
    app.update();
  }
  InputState& input() { return app.world().resource_mut<InputState>(); }
  void gamepad_frame() {
    InputState& in = input();
    in.scheme = InputScheme::Gamepad;
    in.virtual_pointer = true;
    in.pointer_valid = true;
    in.pointer = {640.0f, 360.0f};
    app.update();
  }
  bool selected(engine::Entity e) { return app.world().has<game::units::Selected>(e); }
};

TEST(PadCrosshair, TheTargetIsTheNearOwnUnitAndTheMagnetMovesThePointer) {
  CrosshairApp a;
  a.gamepad_frame();
  const PadTarget& target = a.app.world().resource<PadTarget>();
  EXPECT_EQ(target.unit, a.near_own);
  ASSERT_TRUE(target.screen_pos);
  EXPECT_NEAR(target.screen_pos->x, 640.0f, 1.0f);
  EXPECT_EQ(a.input().pointer, glm::vec2(640.0f, 360.0f));  // magnet off: the pointer stays
  // The overlay is placed in interface pixels: logical pixels over the interface scale.
  a.app.world().insert_resource(engine::ui::UiScale{2.0f});
  a.gamepad_frame();
  auto cross = a.app.world().query<engine::ui::Node, engine::Visibility, engine::With<Crosshair>>().single();
  ASSERT_TRUE(cross);
  const auto& [node, visibility] = *cross;
  EXPECT_EQ(node.left, engine::ui::px((640.0f - 9.0f) / 2.0f));
  EXPECT_EQ(node.width, engine::ui::px(9.0f));
  EXPECT_EQ(visibility, engine::Visibility::Visible);
  // The mouse takes over: no target.
  a.input().virtual_pointer = false;
  a.app.update();
  EXPECT_FALSE(a.app.world().resource<PadTarget>().unit);
  // Magnet on, the pointer a little off the unit: it jumps onto it.
  a.app.world().resource_mut<net::Settings>().controls.snap_to_targets = true;
  a.input().virtual_pointer = true;
  a.input().pointer = {700.0f, 360.0f};
  a.app.update();
  EXPECT_EQ(a.app.world().resource<PadTarget>().unit, a.near_own);
  EXPECT_NEAR(a.input().pointer.x, 640.0f, 1.0f);
}

TEST(PadCrosshair, LettingGoOfAnArmedCircleSelectsTheOwnUnitsInside) {
  CrosshairApp a;
  a.gamepad_frame();
  a.app.world().resource_mut<PadRadius>() = PadRadius{100.0f, true, true};
  InputState& in = a.input();
  in.just_released = {InputAction::Select};
  const auto& voices = a.app.world().resource<engine::Messages<plugins::ambient_audio::PlayVoiceSfx>>();
  const std::uint64_t from = voices.next_id();
  a.app.update();
  EXPECT_TRUE(a.selected(a.near_own));
  EXPECT_FALSE(a.selected(a.far_own)) << "hidden behind the planet";
  EXPECT_FALSE(a.selected(a.foreign));
  EXPECT_FALSE(a.selected(a.aside)) << "a new selection replaces the old";
  ASSERT_EQ(voices.next_id(), from + 1);
  EXPECT_EQ(voices.at(from).count, 1u);
  EXPECT_FALSE(a.app.world().resource<PadRadius>().held);
}

}  // namespace
}  // namespace quarn::input
