// A gamepad plugged into a real window (an SDL virtual controller under
// xvfb): it is named, classified and labelled, its first press switches the
// scheme, and unplugging it is noticed.

#include <gtest/gtest.h>

#include <cstdlib>

#include "app/game_app.hpp"
#include "env_guard.hpp"
#include "flow/settings_ui/settings_rules.hpp"
#include "input/config.hpp"
#include "input/device.hpp"
#include "test_dir.hpp"
#include "quarn/engine/virtual_gamepad.hpp"

namespace quarn::input {
namespace {

// Follows one pad through connection, first press and removal in the assembled game, then looks
// for the matching messages in the log.
TEST(DisplayInput, AVirtualPadIsNamedLabelledAndTakesOver) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  core::TestDir config;
  core::EnvGuard env;
  // Set before the launch environment is read and the game assembled; the temporary directory
  // keeps the user's own configuration out.
  env.set("XDG_CONFIG_HOME", config.path().string());
  env.set("QUARN_API_URL", "http://127.0.0.1:1");
  env.set("QUARN_NO_UPDATE_CHECK", "1");
  engine::App app;
  launch::GameAppOptions options;
  options.window = true;
  options.render = false;
  launch::assemble_game(app, {"quarn"}, launch::LaunchEnv::from_process(), options);
  for (int i = 0; i < 3; ++i) app.update();
  ::testing::internal::CaptureStderr();
  // The name alone would classify as Generic; the vendor id 0x054C is what makes this pad
  // PlayStation.
  auto pad = engine::testing::attach_virtual_gamepad("Wireless Controller", 0x054C, 0x0CE6);
  ASSERT_TRUE(pad) << pad.error().what();
  // Device events may take several frames to arrive, so this steps the app until the condition
  // holds. It is tested before each frame, and after 200 frames the last answer is returned, so a
  // failure ends the wait instead of hanging.
  auto until = [&](auto done) {
    for (int i = 0; i < 200 && !done(); ++i) app.update();
    return done();
  };
  EXPECT_TRUE(until([&] { return app.world().resource<PadInfo>().connected; }));
  pad->set_button(engine::GamepadButton::South, true);
  EXPECT_TRUE(until([&] { return app.world().resource<InputState>().scheme == InputScheme::Gamepad; }));
  pad->set_button(engine::GamepadButton::South, false);
  const InputState& state = app.world().resource<InputState>();
  EXPECT_EQ(state.glyphs, GlyphStyle::PlayStation);
  EXPECT_EQ(game::settings_ui::binding_box_text(app.world().resource<Bindings>(), InputAction::Select, 1, state.glyphs),
            "PAD  ✕");
  pad->detach();
  EXPECT_TRUE(until([&] { return !app.world().resource<PadInfo>().connected; }));
  // Ends the capture, so it comes only after the wait for the removal; taken earlier, the log
  // could lack the last message.
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("[input] controller: \"Wireless Controller\" → glifi PlayStation"), std::string::npos) << log;
  EXPECT_NE(log.find("[input] schema → Controller"), std::string::npos) << log;
  EXPECT_NE(log.find("[input] controller scollegato"), std::string::npos) << log;
}

}  // namespace
}  // namespace quarn::input
