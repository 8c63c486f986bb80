// The map click that completes "/coords" and "/spawn", in an app with the
// console and a camera looking at the planet: the click (or the cancel) is
// the console's alone, and a pending command ends with the world it was typed in.

#include <gtest/gtest.h>

#include "dev/console/console_plugin.hpp"
#include "input/input_state.hpp"
#include "shared/app_state.hpp"
#include "shared/console_types.hpp"
#include "quarn/engine/default_plugins.hpp"
#include "quarn/engine/message.hpp"
#include "quarn/engine/render/render_plugin.hpp"
#include "quarn/engine/state.hpp"
#include "quarn/engine/transform.hpp"

namespace quarn::plugins::console {
namespace {

using input::InputAction;

struct Seen {
  bool select = false, pause = false;
};

struct TargetingApp {
  engine::App app;
  TargetingApp() {
    app.add_plugins(engine::DefaultPlugins::headless());
    app.insert_resource(input::InputState{});
    app.init_state(game::AppState::InGame);
    app.add_plugins(ConsolePlugin{});
    app.init_resource<Seen>();
    app.add_systems(engine::Update, [](engine::Res<input::InputState> in, engine::ResMut<Seen> seen) {
      seen->select = in->pressed_now(InputAction::Select);
      seen->pause = in->pressed_now(InputAction::PauseMenu);
    });
    const engine::Transform eye = engine::Transform::from_xyz(0, 0, 30000).looking_at({0, 0, 0}, {0, 1, 0});
    app.world().spawn(engine::render::Camera3d{}, eye, engine::GlobalTransform::from(eye));
    app.update();
  }
  ConsoleState& console() { return app.world().resource_mut<ConsoleState>(); }
  // One frame in which `pressed` went down, the pointer at `at`.
  Seen frame(std::set<InputAction> pressed, glm::vec2 at = {640.0f, 360.0f}) {
    auto& in = app.world().resource_mut<input::InputState>();
    in.just_pressed = pressed;
    in.active = pressed;
    in.pointer = at;
    in.pointer_valid = true;
    app.update();
    return app.world().resource<Seen>();
  }
  template <typename T>
  std::vector<T> messages() {
    std::vector<T> out;
    const auto& m = app.world().resource<engine::Messages<T>>();
    for (std::uint64_t id = m.oldest_id(); id < m.next_id(); ++id) out.push_back(m.at(id));
    return out;
  }
  // What the clicks gave: their number, of either kind.
  std::size_t written() { return messages<CoordsClicked>().size() + messages<SpawnClicked>().size(); }
};

TEST(ConsoleTargeting, TheClickOnThePlanetIsTheConsolesAlone) {
  TargetingApp a;
  a.console().pending = PendingTarget{PendingTarget::Coords{}};
  // Beside the planet: nothing yet, and still waiting.
  EXPECT_FALSE(a.frame({InputAction::Select, InputAction::UiAccept}, {5.0f, 5.0f}).select);
  EXPECT_TRUE(a.console().pending);
  EXPECT_EQ(a.written(), 0u);
  // On it: the point, and the world does not select there too.
  EXPECT_FALSE(a.frame({InputAction::Select, InputAction::UiAccept}).select);
  EXPECT_FALSE(a.console().pending);
  ASSERT_EQ(a.written(), 1u);
  EXPECT_NEAR(a.messages<CoordsClicked>().at(0).point.z, 1.0, 1e-6);
  // Once nothing waits, a click is the world's again.
  EXPECT_TRUE(a.frame({InputAction::Select}).select);
}

TEST(ConsoleTargeting, EscapeCancelsWithoutPausingAndLeavingTheWorldForgets) {
  TargetingApp a;
  a.console().pending = PendingTarget{PendingTarget::Spawn{0, 1000}};
  const Seen escape = a.frame({InputAction::Cancel, InputAction::PauseMenu, InputAction::UiBack});
  EXPECT_FALSE(escape.pause);
  EXPECT_FALSE(a.console().pending);
  EXPECT_EQ(a.written(), 0u);
  // A command still waiting when the session ends does not spawn on the next server's first click.
  a.console().pending = PendingTarget{PendingTarget::Spawn{0, 1000}};
  a.app.world().resource_mut<engine::NextState<game::AppState>>().set(game::AppState::MainMenu);
  a.app.update();
  a.app.update();
  EXPECT_FALSE(a.console().pending);
}

}  // namespace
}  // namespace quarn::plugins::console
