/*
 * Drives the input resources of a headless app by writing the messages a window backend would
 * send, then running a frame. Messages sent between two updates are all handled by the next one,
 * which folds them into per-frame state: key and button edges, summed motion and scroll, and the
 * list of gamepads. Edges and sums last for one frame, while held buttons and connected pads carry
 * over. The remaining tests cover window sizes and cursor position, closing the primary window,
 * key names and the URL filter.
 */
#include "quarn/engine/input.hpp"

#include <gtest/gtest.h>

#include "quarn/engine/window.hpp"
#include "test_app.hpp"

namespace quarn::engine {
namespace {

class HeadlessInput : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::make_headless(app);
    Window window;
    // 1920 by 1080 physical pixels at a scale of 2, so the logical size is 960 by 540.
    window.resolution = {1920, 1080, 2.0f, std::nullopt};
    app.add_plugins(WindowPlugin{window, WindowBackend::Headless});
  }
  // Only queues the message: nothing shows in the resources until the next app.update().
  template <typename T>
  void send(T m) { write_message(app.world(), std::move(m)); }
  const ButtonInput<KeyCode>& keys() { return app.world().resource<ButtonInput<KeyCode>>(); }
  App app;
};

TEST_F(HeadlessInput, KeysHaveOneFrameEdgesAndStayHeld) {
  send(KeyboardInput{KeyCode::KeyW, 0, Key::character("w"), ButtonState::Pressed, false, {}});
  app.update();
  EXPECT_TRUE(keys().just_pressed(KeyCode::KeyW));
  EXPECT_TRUE(keys().pressed(KeyCode::KeyW));
  // The key is already held, so a repeat must not raise a second just_pressed edge.
  send(KeyboardInput{KeyCode::KeyW, 0, Key::character("w"), ButtonState::Pressed, true, {}});  // repeat
  app.update();
  EXPECT_FALSE(keys().just_pressed(KeyCode::KeyW));
  EXPECT_TRUE(keys().pressed(KeyCode::KeyW));
  send(KeyboardInput{KeyCode::KeyW, 0, Key::character("w"), ButtonState::Released, false, {}});
  app.update();
  EXPECT_TRUE(keys().just_released(KeyCode::KeyW));
  EXPECT_FALSE(keys().pressed(KeyCode::KeyW));
  // No message is sent before this frame; running it is enough to drop the release edge.
  app.update();
  EXPECT_FALSE(keys().just_released(KeyCode::KeyW));
}

TEST_F(HeadlessInput, MouseMotionAndWheelAccumulatePerFrame) {
  send(MouseMotion{{1, 2}});
  send(MouseMotion{{3, 4}});
  send(MouseWheel{MouseScrollUnit::Pixel, 0, 80, {}});
  send(MouseButtonInput{MouseButton::Back, 4, ButtonState::Pressed, {}});
  app.update();
  World& w = app.world();
  EXPECT_EQ(w.resource<AccumulatedMouseMotion>().delta, glm::vec2(4, 6));
  EXPECT_EQ(w.resource<AccumulatedMouseScroll>().delta.y, 80.0f);
  EXPECT_EQ(w.resource<AccumulatedMouseScroll>().unit, MouseScrollUnit::Pixel);
  EXPECT_TRUE(w.resource<ButtonInput<MouseButton>>().just_pressed(MouseButton::Back));
  // A frame without messages starts its sums again from zero instead of keeping the last ones.
  app.update();
  EXPECT_EQ(w.resource<AccumulatedMouseMotion>().delta, glm::vec2(0, 0));
  EXPECT_EQ(w.resource<AccumulatedMouseScroll>().delta.y, 0.0f);
}

// Motion before a press, during it and after the release, all in one frame:
// each button sums only what moved while it was held.
TEST_F(HeadlessInput, MotionIsAlsoSummedPerHeldButton) {
  // The second field of MouseMotion is a mask of the buttons held during that motion, so one
  // message can count for several buttons.
  const std::uint8_t right = mouse_button_bit(MouseButton::Right), middle = mouse_button_bit(MouseButton::Middle);
  send(MouseMotion{{40, 0}, 0});
  send(MouseMotion{{0, 3}, right});
  // The cast brings the result of | back from int to the mask's own type.
  send(MouseMotion{{2, 0}, std::uint8_t(right | middle)});
  send(MouseMotion{{-9, -9}, 0});
  app.update();
  const auto& m = app.world().resource<AccumulatedMouseMotion>();
  // The total takes all four motions whatever was held: x is 40 + 0 + 2 - 9 = 33 and y is 0 + 3 +
  // 0 - 9 = -6. Right was held for the middle two, giving (0, 3) + (2, 0) = (2, 3), and Middle for
  // the third alone.
  EXPECT_EQ(m.delta, glm::vec2(33, -6));
  EXPECT_EQ(m.delta_while(MouseButton::Right), glm::vec2(2, 3));
  EXPECT_EQ(m.delta_while(MouseButton::Middle), glm::vec2(2, 0));
  EXPECT_EQ(m.delta_while(MouseButton::Left), glm::vec2(0, 0));
  // Other has no bit in the mask, so motion can't be credited to it and its sum stays zero.
  EXPECT_EQ(m.delta_while(MouseButton::Other), glm::vec2(0, 0));
  EXPECT_EQ(mouse_button_bit(MouseButton::Other), 0);
}

TEST_F(HeadlessInput, GamepadsConnectInOrderWithAnalogTriggersAndLeave) {
  send(GamepadConnection{7, true, "Pad A", 0x045e, 0x02ea});
  send(GamepadConnection{3, true, "Pad B", std::nullopt, std::nullopt});
  send(GamepadButtonChanged{7, GamepadButton::RightTrigger2, 0.75f});
  send(GamepadButtonChanged{3, GamepadButton::South, 1.0f});
  send(GamepadAxisChanged{7, GamepadAxis::LeftStickY, 2.0f});  // clamped
  send(GamepadButtonChanged{99, GamepadButton::South, 1.0f});  // unknown pad: ignored
  app.update();
  const auto& pads = app.world().resource<Gamepads>().pads;
  // Pads are listed in the order they connected, not by id: pad 7 is at index 0 and pad 3 at index
  // 1.
  ASSERT_EQ(pads.size(), 2u);
  EXPECT_EQ(pads[0].name, "Pad A");
  EXPECT_EQ(pads[0].vendor_id, std::optional<std::uint16_t>(0x045e));
  EXPECT_FLOAT_EQ(pads[0].value(GamepadButton::RightTrigger2), 0.75f);
  // An analog trigger also counts as a button, and 0.75 is far enough to read as pressed.
  EXPECT_TRUE(pads[0].buttons.pressed(GamepadButton::RightTrigger2));
  EXPECT_FLOAT_EQ(pads[0].left_stick().y, 1.0f);
  EXPECT_TRUE(pads[1].buttons.just_pressed(GamepadButton::South));

  send(GamepadConnection{7, false, {}, {}, {}});
  app.update();
  ASSERT_EQ(app.world().resource<Gamepads>().pads.size(), 1u);
  // Removing pad 7 moves pad 3 down to index 0, so an index into the list doesn't identify a pad
  // across frames; the id does.
  EXPECT_EQ(app.world().resource<Gamepads>().pads[0].id, 3u);
  EXPECT_FALSE(app.world().resource<Gamepads>().pads[0].buttons.just_pressed(GamepadButton::South));
}

TEST_F(HeadlessInput, PrimaryWindowGivesLogicalSizesAndCursorOnlyInside) {
  // The query result is tested before use, and each * or -> on it reaches the Mut wrapper. A
  // second -> on that gives write access to the window, while read() only looks.
  auto w = app.world().query<Mut<Window>, With<PrimaryWindow>>().single();
  ASSERT_TRUE(w);
  EXPECT_FLOAT_EQ(w->read().width(), 960.0f);
  EXPECT_EQ(w->read().cursor_position(), std::nullopt);
  (*w)->physical_cursor_position = glm::vec2(100, 50);
  // The cursor is stored in physical pixels and reported in logical ones: (100, 50) / 2 = (50,
  // 25).
  EXPECT_EQ(w->read().cursor_position(), std::optional<glm::vec2>(glm::vec2(50, 25)));
  (*w)->physical_cursor_position = glm::vec2(1920, 50);
  // The right edge is exclusive: x runs from 0 to 1919, so 1920 is already outside and gives no
  // position.
  EXPECT_EQ(w->read().cursor_position(), std::nullopt);
  (*w)->resolution.scale_factor_override = 1.0f;
  // The override takes the place of the scale of 2, so the logical width becomes 1920 / 1.
  EXPECT_FLOAT_EQ(w->read().width(), 1920.0f);
}

TEST_F(HeadlessInput, ClosingThePrimaryWindowEndsTheRun) {
  const Entity primary = *app.world().query<Entity, With<PrimaryWindow>>().single();
  // Queued before run() starts, since run() returns only once something ends the app.
  send(WindowCloseRequested{primary});
  EXPECT_EQ(app.run(), AppExit::success());
}

TEST(KeyNames, RoundTripW3cCodes) {
  for (auto [code, name] : std::vector<std::pair<KeyCode, std::string_view>>{
           {KeyCode::KeyW, "KeyW"}, {KeyCode::F13, "F13"}, {KeyCode::F16, "F16"}, {KeyCode::SuperLeft, "SuperLeft"},
           {KeyCode::Numpad7, "Numpad7"}, {KeyCode::NumpadEnter, "NumpadEnter"}, {KeyCode::Unidentified, "Unidentified"}}) {
    EXPECT_EQ(key_code_name(code), name);
    EXPECT_EQ(key_code_from_name(name), std::optional<KeyCode>(code));
  }
  // Lookup is case-sensitive, and an unknown name gives nullopt rather than Unidentified.
  EXPECT_EQ(key_code_from_name("keyw"), std::nullopt);
}

TEST(OpenUrl, OnlyHttpsUnlessHttpIsAllowed) {
  struct Case { std::string_view url; bool allow_http; bool ok; };
  // The scheme is matched without regard to case. Allowing http admits that one scheme more, so
  // file: is still refused, and an https URL also fails if it has no host or contains a line
  // break.
  for (const Case& c : std::vector<Case>{{"https://example.org/x", false, true},
                                         {"HTTPS://example.org", false, true},
                                         {"http://example.org", false, false},
                                         {"http://localhost:8080", true, true},
                                         {"file:///etc/passwd", true, false},
                                         {"https://", false, false},
                                         {"javascript:alert(1)", false, false},
                                         {"https://a\nb", false, false}}) {
    EXPECT_EQ(url_allowed(c.url, c.allow_http), c.ok) << c.url;
  }
}

}  // namespace
}  // namespace quarn::engine
