// The menus and the pause menu in the whole client without a window.

#include <gtest/gtest.h>

#include "gameplay/units/unit_registry.hpp"
#include "gameplay/units/units_types.hpp"
#include "hud/hud_layout.hpp"
#include "input/input_state.hpp"
#include "input/pad_nav.hpp"
#include "kit/ui/hud_types.hpp"
#include "kit/ui/menu_kit.hpp"
#include "kit/ui/pause_types.hpp"
#include "net/account.hpp"
#include "net/account_plugin.hpp"
#include "settings/settings.hpp"
#include "shared/console_types.hpp"
#include "shared/ui_modal.hpp"
#include "test_client.hpp"
#include "quarn/core/file_io.hpp"
#include "quarn/engine/message.hpp"
#include "quarn/engine/ui/interaction.hpp"
#include "quarn/update/screen.hpp"
#include "quarn/update/version.hpp"

namespace quarn::game {
namespace {

using testing::Client;
namespace fs = std::filesystem;

// Passed to Client as the step that fills the config directory, which the tests later read as
// quarn-game below the config path. Mode 0600 keeps the token readable by its owner alone. A
// failed ASSERT here returns only from this helper, so the calling test still runs on.
void stored_account(const fs::path& dir) {
  ASSERT_TRUE(core::write_file_atomic(dir / "account.json",
                                      std::string_view(R"({"token": "tok", "username": "Ada"})"), 0600));
}

TEST(MainMenu, FollowsTheServiceAndTheReleaseCheckAndSignsOut) {
  // Nothing listens at the account service's address: the stored token cannot be checked.
  Client c("http://127.0.0.1:1", {"quarn"}, stored_account);
  // A check that cannot reach the service is no refusal: the stored account stays signed in, and
  // only the Multiplayer label tells of the lost connection.
  ASSERT_TRUE(c.run_until([&] { return c.text_shown("Multiplayer (no connection)"); }));
  EXPECT_EQ(c.state(), AppState::MainMenu);
  EXPECT_TRUE(c.text_shown("Signed in as Ada"));
  EXPECT_TRUE(c.text_shown("v" + std::string(update::kClientVersion)));

  // A newer release known: the menu is rebuilt in place and Multiplayer offers the update.
  c.w().resource_mut<update::UpdateStatus>() = update::UpdateAvailable{"0.4.0", std::nullopt, std::nullopt};
  ASSERT_TRUE(c.run_until([&] { return c.text_shown("v" + std::string(update::kClientVersion) + "  →  v0.4.0 available"); }));
  ASSERT_TRUE(c.press<menu::Action>([](const menu::Action& a) { return a == menu::Action::Multiplayer; }));
  c.app.update();
  c.app.update();
  const auto& modal = c.w().resource<update::Modal>();
  // The modal can also open by itself once a newer release is known, so open alone would not show
  // that the Multiplayer press was caught; required does.
  EXPECT_TRUE(modal.open && modal.required);
  EXPECT_EQ(c.state(), AppState::MainMenu);
  EXPECT_TRUE(c.text_shown("Multiplayer needs the latest version"));

  // The update modal is still open here. The button is chosen by its Action value and not by a
  // point on the screen, so the modal's veil does not get in the way.
  ASSERT_TRUE(c.press<menu::Action>([](const menu::Action& a) { return a == menu::Action::SignOut; }));
  ASSERT_TRUE(c.run_until([&] { return c.state() == AppState::Login; }));
  // Signing out has to clear both copies, the file and the one in memory; a file left behind would
  // sign the player in again at the next start.
  EXPECT_FALSE(fs::exists(c.config.path() / "quarn-game" / "account.json"));
  EXPECT_FALSE(c.w().resource<net::Account>().stored);
}

// The form's name field defaults to "Player" until it is filled from Settings. If Quit committed
// that default, settings.json would end up with "Player" in place of "Bea".
TEST(MainMenu, QuitKeepsTheSavedNameWhenTheFormWasNeverEdited) {
  Client c("http://127.0.0.1:1", {"quarn"}, [](const fs::path& dir) {
    stored_account(dir);
    ASSERT_TRUE(core::write_file_atomic(dir / "settings.json", std::string_view(R"({"player_name": "Bea"})")));
  });
  ASSERT_TRUE(c.run_until([&] { return c.text_shown("Quit game"); }));
  ASSERT_TRUE(c.press<menu::Action>([](const menu::Action& a) { return a == menu::Action::Quit; }));
  c.app.update();
  EXPECT_TRUE(c.app.should_exit());
  auto saved = net::settings_from_json(core::read_text_file(c.config.path() / "quarn-game" / "settings.json").value_or(""));
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->player_name, "Bea");
}

TEST(PauseMenu, KeysClearSelectionsFirstAndOnlyThePauseKeyOpens) {
  Client c("http://127.0.0.1:1", {"quarn"}, stored_account);
  ASSERT_TRUE(c.run_until([&] { return c.state() == AppState::MainMenu; }));
  // Sets the state directly, so no server has to be joined; the change takes effect during the
  // next update.
  c.w().resource_mut<engine::NextState<AppState>>().set(AppState::InGame);
  c.app.update();
  ASSERT_EQ(c.state(), AppState::InGame);
  // Separate keys for the two actions (both are Escape by default), pressed
  // and released through the input layer.
  auto& settings = c.w().resource_mut<net::Settings>();
  settings.controls.bindings["pause_menu"] = {input::InputBinding::key_of(engine::KeyCode::KeyP)};
  settings.controls.bindings["cancel"] = {input::InputBinding::key_of(engine::KeyCode::KeyK)};
  c.app.update();
  // Sends a press and its release in separate updates, so the input layer sees the key go down and
  // then up. Any action other than PauseMenu is sent as K, so the helper fits only the two actions
  // bound above.
  auto press = [&](input::InputAction a) {
    engine::KeyboardInput k;
    k.key_code = a == input::InputAction::PauseMenu ? engine::KeyCode::KeyP : engine::KeyCode::KeyK;
    engine::write_message(c.w(), k);
    c.app.update();
    k.state = engine::ButtonState::Released;
    engine::write_message(c.w(), k);
    c.app.update();
  };
  // A reference to the live resource, so each check below reads the menu's state at that moment.
  const auto& menu = c.w().resource<pause::PauseMenu>();
  // The Selected marker alone is enough here: the key handling has to find a selection, not a
  // complete unit.
  const engine::Entity unit = c.w().spawn(units::Selected{});
  press(input::InputAction::PauseMenu);
  EXPECT_FALSE(c.w().has<units::Selected>(unit));  // the first press only deselects
  EXPECT_FALSE(menu.open);
  press(input::InputAction::Cancel);
  EXPECT_FALSE(menu.open);  // cancel never opens the menu
  c.w().resource_mut<plugins::console::ConsoleState>().open = true;
  press(input::InputAction::PauseMenu);
  EXPECT_FALSE(menu.open);  // the console has the keys
  c.w().resource_mut<plugins::console::ConsoleState>().open = false;
  c.app.update();  // the keyboard is the game's again from the next sample
  press(input::InputAction::PauseMenu);
  EXPECT_TRUE(menu.open);
  EXPECT_TRUE(c.text_shown("PAUSED"));
  // UiModal must open and close together with the menu; left open after Cancel, it would still
  // report a modal over the game.
  EXPECT_TRUE(c.w().resource<UiModal>().open);
  press(input::InputAction::Cancel);
  EXPECT_FALSE(menu.open);
  EXPECT_FALSE(c.text_shown("PAUSED"));
  EXPECT_FALSE(c.w().resource<UiModal>().open);
}

// The open pause menu's veil is a button: a click on a HUD button under it
// reaches the veil, never the button (nor does the gamepad focus land on it).
TEST(PauseMenu, TheVeilTakesClicksMeantForTheHudBelow) {
  Client c("http://127.0.0.1:1", {"quarn"}, stored_account);
  ASSERT_TRUE(c.run_until([&] { return c.state() == AppState::MainMenu; }));
  c.w().resource_mut<engine::NextState<AppState>>().set(AppState::InGame);
  protocol::UnitRecord villager;
  villager.kind = protocol::UnitKind::Villager;
  // A selected villager makes the HUD show its command buttons, among them the Stop button that
  // the test aims at.
  c.w().spawn(plugins::units::Unit{villager, nullptr, std::nullopt, true}, units::Selected{});
  engine::Entity stop;
  // Waits for the Stop button to exist and for its panel to finish sliding in (progress 1). A
  // rectangle taken during the slide would give a point the button has since left.
  ASSERT_TRUE(c.run_until([&] {
    for (auto [e, b] : c.w().query<engine::Entity, plugins::hud::HudButton>()) {
      if (b.action == input::InputAction::Stop) stop = e;
    }
    const auto* cluster = c.w().get<plugins::hud::SlidePanel>(
        *c.w().query<engine::Entity, engine::With<plugins::hud::ClusterWrap>>().first());
    return !stop.is_null() && cluster->progress == 1.0f;
  }));
  c.app.update();
  const engine::ui::PixelRect r = c.w().get<engine::ui::ComputedNode>(stop)->rect();
  // The middle of the button: corners (100, 200) and (140, 240) would give (120, 220).
  const glm::vec2 at = (r.min + r.max) * 0.5f;
  // Picking at the same point before the pause proves that the button can be hit there; without
  // this, its absence later would prove nothing.
  const auto before = engine::ui::pick_nodes(c.w(), at);
  ASSERT_TRUE(std::find(before.begin(), before.end(), stop) != before.end()) << "the button is reachable before";
  c.w().resource_mut<pause::PauseMenu>().open = true;
  // The menu is opened through its resource, so a few updates are needed for the veil to be
  // spawned and laid out before picking again.
  for (int i = 0; i < 3; ++i) c.app.update();
  const auto under = engine::ui::pick_nodes(c.w(), at);
  ASSERT_FALSE(under.empty());
  EXPECT_TRUE(std::find(under.begin(), under.end(), stop) == under.end());
  bool veil = false;
  // Both markers must be on the same picked entity: PauseUi ties it to the pause menu, and
  // FocusSkip keeps the gamepad focus off it.
  for (engine::Entity e : under) veil = veil || (c.w().has<pause::PauseUi>(e) && c.w().has<input::FocusSkip>(e));
  EXPECT_TRUE(veil);
}

// Runs receive_verification alone in a bare App. The verdict concerns "old-token", while the
// account now holds "new-token", so the rejection must be dropped and not sign the new account
// out.
TEST(StoredTokenCheck, ALateVerdictNeverTouchesAnAccountSignedInSince) {
  core::TestDir dir;
  core::EnvGuard env;
  // Must come before save, which writes account.json below this directory; the last file check
  // looks there.
  env.set("XDG_CONFIG_HOME", dir.path().string());
  engine::App app;
  net::Account account;
  account.stored = net::StoredAccount{"new-token", "Bea"};
  account.save(*account.stored);
  app.insert_resource(std::move(account));
  auto [tx, rx] = update::Channel<net::Verdict>::make();
  // The channel carries the token that was sent for checking, which lets the receiver tell whether
  // a verdict still concerns the current account.
  app.insert_resource(net::VerifyChannel{std::move(rx), "old-token"});
  app.add_systems(engine::Update, net::receive_verification);
  // Sent before the update, so the verdict is already waiting when the system first runs and one
  // update is enough.
  tx.send({net::Verdict::Rejected{}});
  app.update();
  const auto& after = app.world().resource<net::Account>();
  ASSERT_TRUE(after.stored);
  EXPECT_EQ(after.stored->token, "new-token");
  EXPECT_FALSE(after.verifying);
  EXPECT_TRUE(fs::exists(dir.path() / "quarn-game" / "account.json"));
  // Even a dropped verdict ends the check: verifying is cleared and the channel removed.
  EXPECT_FALSE(app.world().contains_resource<net::VerifyChannel>());
}

}  // namespace
}  // namespace quarn::game
