// The interface focus in an app with the input layer, the engine's interface
// and a pad sending its buttons as the window backend does: what the d-pad
// reaches, what accept and back consume, and how a modal panel and a
// scrolling list bound it.

#include <gtest/gtest.h>

#include "input/input_plugin.hpp"
#include "input/pad_nav.hpp"
#include "settings/settings_writer.hpp"
#include "shared/ui_modal.hpp"
#include "test_dir.hpp"
#include "quarn/engine/default_plugins.hpp"
#include "quarn/engine/hierarchy.hpp"
#include "quarn/engine/message.hpp"
#include "quarn/engine/ui/interaction.hpp"
#include "quarn/engine/ui/node.hpp"
#include "quarn/engine/ui/ui_plugin.hpp"

namespace quarn::input {
namespace {

namespace ui = engine::ui;
using engine::Entity;
using engine::GamepadButton;

// What the game's systems saw of the actions in Update.
struct Seen {
  bool select = false, cancel = false, clicked = false;
};

struct FocusApp {
  core::TestDir dir;
  engine::App app;
  FocusApp() {
    app.add_plugins(engine::DefaultPlugins::headless());
    net::Settings settings;
    settings.controls.scheme = net::InputScheme::Gamepad;
    app.insert_resource(std::move(settings));
    app.insert_resource(net::SettingsWriter(dir.path()));
    app.add_plugins(ui::UiPlugin{}, InputPlugin{});
    app.init_resource<Seen>();
    app.add_systems(engine::Update, [](engine::Res<InputState> in, engine::ResMut<Seen> seen,
                                       engine::Query<engine::Ref<ui::Interaction>, engine::Changed<ui::Interaction>> q) {
      seen->select = in->pressed_now(InputAction::Select);
      seen->cancel = in->pressed_now(InputAction::Cancel);
      seen->clicked = false;
      for (auto i : q) seen->clicked = seen->clicked || *i == ui::Interaction::Pressed;
    });
    engine::write_message(app.world(), engine::GamepadConnection{1, true, "Pad", std::nullopt, std::nullopt});
    app.update();
  }
  Entity button(float x, float y, std::optional<Entity> parent = std::nullopt) {
    ui::Node n;
    n.position_type = parent ? ui::PositionType::Relative : ui::PositionType::Absolute;
    n.left = ui::px(x);
    n.top = ui::px(y);
    n.width = ui::px(80);
    n.height = ui::px(30);
    n.flex_shrink = 0.0f;
    const Entity e = app.world().spawn(n, ui::Button{});
    if (parent) app.world().set_parent(e, *parent);
    return e;
  }
  // One press and release of a pad button, a frame each; returns what Update saw on the press.
  Seen tap(GamepadButton b) {
    engine::write_message(app.world(), engine::GamepadButtonChanged{1, b, 1.0f});
    app.update();
    const Seen seen = app.world().resource<Seen>();
    engine::write_message(app.world(), engine::GamepadButtonChanged{1, b, 0.0f});
    app.update();
    return seen;
  }
  std::optional<Entity> focus() { return app.world().resource<PadFocus>().node; }
  ui::Interaction state(Entity e) { return *app.world().get<ui::Interaction>(e); }
};

TEST(PadFocusApp, DpadMovesAcceptPressesOnceBackDrops) {
  FocusApp a;
  const Entity top = a.button(100, 100), middle = a.button(100, 200), bottom = a.button(100, 300);
  const Entity skipped = a.button(100, 50), hidden = a.button(100, 60), empty = a.button(100, 70);
  a.app.world().insert(skipped, FocusSkip{});
  a.app.world().insert(hidden, engine::Visibility::Hidden);
  a.app.world().get_mut<ui::Node>(empty)->width = ui::px(0);
  a.app.update();
  a.tap(GamepadButton::DPadDown);
  EXPECT_EQ(a.focus(), top) << "skipped, hidden and empty nodes never take the focus";
  EXPECT_EQ(a.state(top), ui::Interaction::Hovered);
  a.tap(GamepadButton::DPadDown);
  a.tap(GamepadButton::DPadDown);
  a.tap(GamepadButton::DPadDown);
  EXPECT_EQ(a.focus(), bottom) << "no wrap-around";
  // Accept: the button is clicked, the world does not see a select press.
  const Seen accept = a.tap(GamepadButton::South);
  EXPECT_TRUE(accept.clicked);
  EXPECT_FALSE(accept.select);
  EXPECT_FALSE(a.focus());
  // Back with a focus drops it and eats the press; without one it stays for the game.
  a.tap(GamepadButton::DPadDown);
  EXPECT_EQ(a.focus(), top);
  EXPECT_FALSE(a.tap(GamepadButton::East).cancel);
  EXPECT_FALSE(a.focus());
  EXPECT_TRUE(a.tap(GamepadButton::East).cancel);
  // The focused node despawned: the focus goes with it.
  a.tap(GamepadButton::DPadDown);
  a.tap(GamepadButton::DPadDown);
  EXPECT_EQ(a.focus(), middle);
  a.app.world().despawn_recursive(middle);
  a.app.update();
  EXPECT_FALSE(a.focus());
}

TEST(PadFocusApp, AModalKeepsTheFocusInsideAndAListScrollsToIt) {
  FocusApp a;
  a.button(100, 20);  // under the veil: above the panel, first in reading order
  ui::Node panel;
  panel.position_type = ui::PositionType::Absolute;
  panel.left = ui::px(300);
  panel.top = ui::px(100);
  panel.width = ui::px(200);
  panel.height = ui::px(100);
  panel.flex_direction = ui::FlexDirection::Column;
  panel.overflow = ui::Overflow::scroll_y();
  const Entity list = a.app.world().spawn(panel, ui::ScrollPosition{}, FocusScope{});
  std::vector<Entity> rows;
  for (int i = 0; i < 6; ++i) rows.push_back(a.button(0, 0, list));
  a.app.world().insert_resource(game::UiModal{true});
  a.app.update();
  a.tap(GamepadButton::DPadDown);
  EXPECT_EQ(a.focus(), rows[0]) << "the button under the veil is out of reach";
  for (int i = 0; i < 4; ++i) a.tap(GamepadButton::DPadDown);
  EXPECT_EQ(a.focus(), rows[4]) << "rows scrolled out of view stay reachable";
  a.app.update();
  const auto* at = a.app.world().get<ui::ComputedNode>(rows[4]);
  const auto* box = a.app.world().get<ui::ComputedNode>(list);
  ASSERT_TRUE(at && box);
  EXPECT_LE(at->rect().max.y, box->rect().max.y + 0.5f) << "the list scrolled the focused row into view";
  EXPECT_GT(a.app.world().get<ui::ScrollPosition>(list)->y, 0.0f);
}

}  // namespace
}  // namespace quarn::input
