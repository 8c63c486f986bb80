// The Controls page's capture in the whole client (no window): the key it
// takes is stored, saved and logged, and neither that key nor the Escape that
// cancels a capture reaches any other action.

#include <gtest/gtest.h>

#include "game/settings_ui/settings_ui_types.hpp"
#include "input/input_plugin.hpp"
#include "net/settings_writer.hpp"
#include "plugins/console/console_types.hpp"
#include "quarn/core/file_io.hpp"
#include "test_client.hpp"

namespace quarn::game::settings_ui {
namespace {

using namespace std::chrono_literals;
using input::InputAction;

void store_account(const std::filesystem::path& dir) {
  ASSERT_TRUE(core::write_file_atomic(dir / "account.json",
                                      std::string_view(R"({"token": "tok-42", "username": "Ada"})"), 0600));
}

TEST(SettingsInTheClient, ACaptureTakesItsKeyAloneAndEscapeOnlyCancels) {
  testing::Client c("http://127.0.0.1:1", {"quarn"}, store_account);
  ASSERT_TRUE(c.run_until([&] { return c.state() == AppState::MainMenu; }, 30s));
  c.w().resource_mut<engine::NextState<AppState>>().set(AppState::Settings);
  ASSERT_TRUE(c.run_until([&] { return c.text_shown("Player name"); }, 30s));
  c.w().resource_mut<SettingsPage>().page = static_cast<std::uint8_t>(Page::Controls);
  ASSERT_TRUE(c.run_until([&] { return c.text_shown("Stick deadzone"); }, 30s));
  auto capture = [&](InputAction action) {
    return c.press<SettingsAction>([&](const SettingsAction& a) {
      return a.tag == SettingsAction::Tag::Rebind && a.a == static_cast<int>(action) && a.b == 0;
    });
  };
  // F13 for chat: stored, saved, logged; the console key (F14) is not typed
  // into the open console by the same press, nor does F12 shoot.
  ASSERT_TRUE(capture(InputAction::Chat));
  ASSERT_TRUE(c.run_until([&] { return c.text_shown("press…"); }, 10s));
  ::testing::internal::CaptureStderr();
  testing::tap_key(c.w(), engine::KeyCode::F13);
  c.app.update();
  c.app.update();
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("[input] chat → F13"), std::string::npos) << log;
  EXPECT_FALSE(c.w().resource<Rebinding>().action);
  c.w().resource<net::SettingsWriter>().flush();
  const auto text = core::read_text_file(c.w().resource<net::SettingsWriter>().dir() / "settings.json");
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("\"chat\": [\n        \"PadSelect\",\n        \"F13\"\n      ]"), std::string::npos) << *text;

  // The console key taken as a binding does not open the console.
  ASSERT_TRUE(capture(InputAction::Stop));
  ASSERT_TRUE(c.run_until([&] { return c.w().resource<Rebinding>().action.has_value(); }, 10s));
  testing::tap_key(c.w(), engine::KeyCode::Backslash, "\\");
  c.app.update();
  EXPECT_FALSE(c.w().resource<plugins::console::ConsoleState>().open);
  EXPECT_FALSE(c.w().resource<Rebinding>().action);

  // Escape cancels a capture and does nothing else: the page stays.
  ASSERT_TRUE(capture(InputAction::Hold));
  ASSERT_TRUE(c.run_until([&] { return c.w().resource<Rebinding>().action.has_value(); }, 10s));
  testing::tap_key(c.w(), engine::KeyCode::Escape);
  c.app.update();
  c.app.update();
  EXPECT_FALSE(c.w().resource<Rebinding>().action);
  EXPECT_EQ(c.w().resource<SettingsPage>().page, static_cast<std::uint8_t>(Page::Controls));
  EXPECT_EQ(c.state(), AppState::Settings);
  EXPECT_EQ(input::bindings_to_settings(c.w().resource<input::Bindings>()).count("hold"), 0u);
}

}  // namespace
}  // namespace quarn::game::settings_ui
