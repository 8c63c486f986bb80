// The Controls page's capture in the whole client (no window): the key it
// takes is stored, saved and logged, and neither that key nor the Escape that
// cancels a capture reaches any other action.

#include <gtest/gtest.h>

#include <algorithm>

#include "flow/settings_ui/settings_ui_types.hpp"
#include "input/input_plugin.hpp"
#include "settings/settings_writer.hpp"
#include "shared/console_types.hpp"
#include "test_client.hpp"
#include "quarn/core/file_io.hpp"
#include "quarn/engine/ui/scroll.hpp"

namespace quarn::game::settings_ui {
namespace {

using namespace std::chrono_literals;
using input::InputAction;

void store_account(const std::filesystem::path& dir) {
  ASSERT_TRUE(core::write_file_atomic(dir / "account.json",
                                      std::string_view(R"({"token": "tok-42", "username": "Ada"})"), 0600));
}

// From the main menu to the settings' Controls page.
void open_controls(testing::Client& c) {
  ASSERT_TRUE(c.run_until([&] { return c.state() == AppState::MainMenu; }, 30s));
  c.w().resource_mut<engine::NextState<AppState>>().set(AppState::Settings);
  ASSERT_TRUE(c.run_until([&] { return c.text_shown("Player name"); }, 30s));
  c.w().resource_mut<SettingsPage>().page = static_cast<std::uint8_t>(Page::Controls);
  ASSERT_TRUE(c.run_until([&] { return c.text_shown("Stick deadzone"); }, 30s));
}

TEST(SettingsInTheClient, ACaptureTakesItsKeyAloneAndEscapeOnlyCancels) {
  testing::Client c("http://127.0.0.1:1", {"quarn"}, store_account);
  ASSERT_NO_FATAL_FAILURE(open_controls(c));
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

// The wheel scrolls the page with the pointer anywhere (here: no window at
// all), within the content; a wheel notch taken by a capture binds only.
TEST(SettingsInTheClient, TheWheelScrollsThePageAndACaptureTakesItsNotch) {
  testing::Client c("http://127.0.0.1:1", {"quarn"}, store_account);
  ASSERT_NO_FATAL_FAILURE(open_controls(c));
  engine::Entity area;
  float end = 0.0f;
  ASSERT_TRUE(c.run_until([&] {
    for (auto [e, computed] : c.w().query<engine::Entity, engine::ui::ComputedNode, engine::With<ScrollArea>>()) {
      area = e;
      end = engine::ui::max_scroll_y(computed);
    }
    return end > 100.0f;
  }, 30s)) << "the Controls page is longer than its area";
  auto offset = [&] { return c.w().get<engine::ui::ScrollPosition>(area)->y; };
  auto wheel = [&](float y, engine::MouseScrollUnit unit = engine::MouseScrollUnit::Line) {
    engine::write_message(c.w(), engine::MouseWheel{unit, 0.0f, y, {}});
    c.app.update();
  };
  ASSERT_EQ(offset(), 0.0f);
  wheel(3.0f);
  EXPECT_EQ(offset(), 0.0f) << "wheel up at the top stays at the top";
  wheel(-1.0f);
  EXPECT_EQ(offset(), 24.0f);
  wheel(-10.0f, engine::MouseScrollUnit::Pixel);
  EXPECT_EQ(offset(), 34.0f);
  wheel(-1000.0f);
  EXPECT_EQ(offset(), end);
  wheel(1.0f);
  EXPECT_EQ(offset(), end - 24.0f);

  ASSERT_TRUE(c.press<SettingsAction>([&](const SettingsAction& a) {
    return a.tag == SettingsAction::Tag::Rebind && a.a == static_cast<int>(InputAction::ZoomIn) && a.b == 0;
  }));
  ASSERT_TRUE(c.run_until([&] { return c.w().resource<Rebinding>().action.has_value(); }, 10s));
  wheel(-1.0f);
  EXPECT_FALSE(c.w().resource<Rebinding>().action);
  const auto zoom_in = input::bindings_to_settings(c.w().resource<input::Bindings>()).at("zoom_in");
  EXPECT_NE(std::find(zoom_in.begin(), zoom_in.end(), input::InputBinding::wheel_of(input::WheelDirection::Down)),
            zoom_in.end());
  EXPECT_EQ(offset(), end - 24.0f) << "the notch that binds does not scroll";
  wheel(-1.0f);
  EXPECT_EQ(offset(), end);
}

}  // namespace
}  // namespace quarn::game::settings_ui
