// The console in the whole client (no window): keys typed on the sign-in
// screen reach the console, its commands reach their readers.

#include <gtest/gtest.h>

#include "env_guard.hpp"
#include "input/input_state.hpp"
#include "kit/ui/menu_kit.hpp"
#include "settings/settings_writer.hpp"
#include "shared/console_types.hpp"
#include "test_client.hpp"
#include "quarn/core/file_io.hpp"
#include "quarn/engine/message.hpp"

namespace quarn::plugins::console {
namespace {

using engine::KeyCode;

// Callers follow this with app.update(), which is when the client reads the tap.
void key(engine::World& w, KeyCode code, std::string text = {}) { testing::tap_key(w, code, std::move(text)); }

// Gives each character a frame of its own, then Enter. It splits by byte, so `line` must be ASCII.
// A space goes as its key code without text, the other characters as text without a known key
// code.
void type(testing::Client& c, std::string_view line) {
  for (char ch : line) {
    key(c.w(), ch == ' ' ? KeyCode::Space : KeyCode::Unidentified, ch == ' ' ? "" : std::string(1, ch));
    c.app.update();
  }
  key(c.w(), KeyCode::Enter);
  c.app.update();
}

TEST(ConsoleInTheClient, ControlsReportAndBindSaved) {
  testing::Client c("http://127.0.0.1:1");
  for (int i = 0; i < 3; ++i) c.app.update();
  key(c.w(), KeyCode::Backslash, "\\");
  c.app.update();
  ASSERT_TRUE(c.w().resource<ConsoleState>().open);
  ::testing::internal::CaptureStderr();
  type(c, "/controls");
  type(c, "/bind chat F2");
  // One more frame for the readers of the bind message, before the log is taken.
  c.app.update();
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("[input] piattaforma Linux · schema Keyboard & mouse · glifi Xbox · controller nessuno"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("bind chat → F2"), std::string::npos) << log;
  // Flushed first, so that settings.json holds the new binding when it is read.
  c.w().resource<net::SettingsWriter>().flush();
  const auto text = core::read_text_file(c.w().resource<net::SettingsWriter>().dir() / "settings.json");
  ASSERT_TRUE(text);
  // The pad's binding stays in the list beside F2: binding a keyboard key leaves it alone.
  EXPECT_NE(text->find("\"chat\": [\n        \"PadSelect\",\n        \"F2\"\n      ]"), std::string::npos) << *text;
  // Keys typed into the open console are not game keys: "w" does not pan.
  EXPECT_FALSE(c.w().resource<input::InputState>().is_active(input::InputAction::PanForward));
  key(c.w(), KeyCode::Escape);
  c.app.update();
  EXPECT_FALSE(c.w().resource<ConsoleState>().open);
}

// Walks the focus both ways: first the name field holds the keyboard and the console stays shut,
// then the console is open and the field gets nothing even though it is focused again.
TEST(ConsoleInTheClient, AFocusedFieldKeepsTheConsoleKeyAndTheOpenConsoleKeepsTheField) {
  testing::Client c("http://127.0.0.1:1", {"quarn"}, [](const std::filesystem::path& dir) {
    ASSERT_TRUE(core::write_file_atomic(dir / "account.json",
                                        std::string_view(R"({"token": "tok-42", "username": "Ada"})"), 0600));
  });
  ASSERT_TRUE(c.run_until([&] { return c.state() == game::AppState::MainMenu; }));
  c.w().resource_mut<engine::NextState<game::AppState>>().set(game::AppState::Settings);
  ASSERT_TRUE(c.run_until([&] { return c.text_shown("Player name"); }));
  auto& form = c.w().resource_mut<game::menu::FormState>();
  form.name = "Ada";
  form.focus = game::menu::FormField::Name;
  c.app.update();
  // With the field focused the backslash is ordinary text: it lands in the name and does not open
  // the console.
  key(c.w(), KeyCode::Backslash, "\\");
  c.app.update();
  EXPECT_FALSE(c.w().resource<ConsoleState>().open);
  EXPECT_EQ(c.w().resource<game::menu::FormState>().name, "Ada\\");
  // Ctrl+A (and Super+A) is a shortcut, as the window backend reports it: it types no "a".
  auto shortcut = [&](std::uint8_t mods) {
    engine::KeyboardInput k;
    k.key_code = KeyCode::KeyA;
    k.logical_key = engine::Key::character("a");
    k.mods = mods;
    engine::write_message(c.w(), k);
    c.app.update();
  };
  shortcut(engine::kModCtrl);
  shortcut(engine::kModSuper);
  EXPECT_EQ(c.w().resource<game::menu::FormState>().name, "Ada\\");
  // Shift is no shortcut modifier, so this "a" is typed.
  shortcut(engine::kModShift);
  EXPECT_EQ(c.w().resource<game::menu::FormState>().name, "Ada\\a");
  // The frame after the reset lets the lost focus take effect before the next key; otherwise the
  // toggle could still be refused as typing.
  c.w().resource_mut<game::menu::FormState>().focus.reset();
  c.app.update();
  // F14 carries no text, so it can open the console only through its key binding.
  key(c.w(), KeyCode::F14);
  c.app.update();
  ASSERT_TRUE(c.w().resource<ConsoleState>().open);
  c.w().resource_mut<game::menu::FormState>().focus = game::menu::FormField::Name;
  key(c.w(), KeyCode::Unidentified, "x");
  c.app.update();
  // The shortcut types into neither side: the console keeps just "x" and the name is unchanged.
  shortcut(engine::kModCtrl);
  EXPECT_EQ(c.w().resource<game::menu::FormState>().name, "Ada\\a");
  EXPECT_EQ(c.w().resource<ConsoleState>().input, "x");
}

// The variable is set and stderr captured before the client is built, because the platform is
// detected and logged as it starts. Scheme and glyphs follow from the platform alone; no pad input
// is sent.
TEST(InputInTheClient, ASteamDeckStartsWithTheGamepad) {
  core::EnvGuard env;
  env.set("QUARN_PLATFORM", "deck");
  ::testing::internal::CaptureStderr();
  testing::Client c("http://127.0.0.1:1");
  c.app.update();
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("[input] piattaforma: Steam Deck"), std::string::npos) << log;
  const auto& state = c.w().resource<input::InputState>();
  EXPECT_EQ(state.platform, input::Platform::SteamDeck);
  EXPECT_EQ(state.scheme, input::InputScheme::Gamepad);
  EXPECT_EQ(state.glyphs, input::GlyphStyle::SteamDeck);
}

}  // namespace
}  // namespace quarn::plugins::console
