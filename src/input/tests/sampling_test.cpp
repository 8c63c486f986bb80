#include "input/sampling.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "input/input_plugin.hpp"

namespace quarn::input {
namespace {

using engine::KeyCode;
using A = InputAction;

// One sampler and its devices, stepped frame by frame.
struct Rig {
  InputState state;
  Bindings bindings = default_bindings();
  net::ControlsConfig controls;
  PadInfo pad;
  Platform platform = Platform::Linux;
  engine::ButtonInput<KeyCode> keys;
  engine::ButtonInput<engine::MouseButton> mouse;
  engine::Gamepads pads;
  DeviceFrame frame;

  Rig() {
    frame.keys = &keys;
    frame.mouse = &mouse;
    frame.pads = &pads;
    frame.window = WindowSample{{1280.0f, 720.0f}, 1.0f, glm::vec2(640.0f, 360.0f)};
  }
  engine::Gamepad& add_pad() {
    pads.pads.push_back({});
    pad = {"Pad", true, PadKind::Generic};
    return pads.pads.back();
  }
  void step() {
    sample_input(state, frame, bindings, controls, pad, platform);
    keys.clear();
    mouse.clear();
    for (auto& p : pads.pads) p.buttons.clear();
    frame.scroll = {};
    frame.motion = {};
    frame.motion_while_held = {};
    frame.pinch = 0.0f;
    frame.elapsed += 1.0 / 60.0;
  }
};

TEST(InputSampling, TypedKeysAreHeldButNotActive) {
  Rig r;
  r.frame.text_capture = true;
  r.keys.press(KeyCode::KeyW);
  r.step();
  EXPECT_TRUE(r.state.is_down(A::PanForward));
  EXPECT_FALSE(r.state.is_active(A::PanForward));
  EXPECT_EQ(r.state.values.count(A::PanForward), 0u);
  EXPECT_EQ(r.state.pan, glm::vec2(0.0f));
  // Capture ends with the key still held: no press.
  r.frame.text_capture = false;
  r.step();
  EXPECT_TRUE(r.state.is_active(A::PanForward));
  EXPECT_FALSE(r.state.pressed_now(A::PanForward));
  // Mouse bindings are never muted, nor the screenshot's function key; every
  // other function key belongs to the text line, the chat's own among them.
  r.frame.text_capture = true;
  r.bindings.map[A::Chat].push_back(InputBinding::key_of(KeyCode::F2));
  r.bindings.map[A::Screenshot].push_back(InputBinding::key_of(KeyCode::KeyP));
  r.bindings.map[A::Warehouse].push_back(InputBinding::key_of(KeyCode::F5));
  r.mouse.press(engine::MouseButton::Left);
  r.keys.press(KeyCode::F12);
  r.keys.press(KeyCode::F2);
  r.keys.press(KeyCode::F13);
  r.keys.press(KeyCode::F5);
  r.step();
  EXPECT_TRUE(r.state.pressed_now(A::Select));
  EXPECT_TRUE(r.state.pressed_now(A::Screenshot));
  EXPECT_FALSE(r.state.is_active(A::Chat));
  EXPECT_TRUE(r.state.is_down(A::Chat));
  EXPECT_TRUE(r.state.is_down(A::Warehouse));
  for (A a : listing_order()) {
    if (a != A::Select && a != A::Screenshot) {
      EXPECT_FALSE(r.state.is_active(a)) << static_cast<int>(a);
    }
  }
  // A letter bound to the screenshot types and takes no picture.
  r.keys.release_all();
  r.step();
  r.keys.press(KeyCode::KeyP);
  r.step();
  EXPECT_FALSE(r.state.is_active(A::Screenshot));
}

template <typename T>
void tap(engine::ButtonInput<T>& input, T button) {
  input.press(button);
  input.release(button);
}

// A key, a mouse button or a pad button pressed and let go between two
// samples (a slow frame) still acts once.
TEST(InputSampling, TapsShorterThanAFrameActOnce) {
  Rig r;
  engine::Gamepad& pad = r.add_pad();
  struct Case {
    A action;
    std::function<void()> tap;
  };
  const Case cases[] = {
      {A::Screenshot, [&] { tap(r.keys, KeyCode::F12); }},
      {A::Command, [&] { tap(r.mouse, engine::MouseButton::Right); }},
      {A::FocusSelection, [&] { tap(pad.buttons, engine::GamepadButton::North); }},
  };
  for (const Case& c : cases) {
    c.tap();
    r.step();
    EXPECT_TRUE(r.state.pressed_now(c.action)) << static_cast<int>(c.action);
    r.step();
    EXPECT_TRUE(r.state.released_now(c.action)) << static_cast<int>(c.action);
    EXPECT_FALSE(r.state.is_active(c.action));
  }
}

// A slow frame that holds the way to a right click, the press and a little
// motion after it: only the motion made with the button held turns the
// camera; the middle button pans the same way; a key-held drag takes it all.
TEST(InputSampling, OnlyMotionWithTheButtonHeldDrags) {
  Rig r;
  r.mouse.press(engine::MouseButton::Right);
  r.frame.motion = {43.0f, 0.0f};
  r.frame.motion_while_held[static_cast<std::size_t>(engine::MouseButton::Right)] = {3.0f, 0.0f};
  r.step();
  EXPECT_TRUE(r.state.pressed_now(A::OrbitDrag));
  EXPECT_EQ(r.state.drag_orbit, glm::vec2(3.0f, 0.0f));
  EXPECT_EQ(r.state.drag_pan, glm::vec2(0.0f));
  r.mouse.release(engine::MouseButton::Right);
  r.mouse.press(engine::MouseButton::Middle);
  r.frame.motion = {10.0f, 10.0f};
  r.step();
  EXPECT_EQ(r.state.drag_pan, glm::vec2(0.0f)) << "moved before the press";
  EXPECT_EQ(r.state.drag_orbit, glm::vec2(0.0f));
  r.bindings = bindings_from_settings({{"pan_drag", {InputBinding::key_of(KeyCode::KeyG)}}});
  r.keys.press(KeyCode::KeyG);
  r.frame.motion = {5.0f, 1.0f};
  r.step();
  EXPECT_EQ(r.state.drag_pan, glm::vec2(5.0f, 1.0f));
}

TEST(InputSampling, WheelImpulsesLastOneFrame) {
  Rig r;
  r.controls.zoom_speed = 2.0f;
  r.frame.scroll = {engine::MouseScrollUnit::Line, {0.0f, 1.0f}};
  r.step();
  EXPECT_TRUE(r.state.is_active(A::ZoomIn));
  EXPECT_TRUE(r.state.is_down(A::ZoomIn));
  EXPECT_FLOAT_EQ(r.state.zoom_step, 2.0f);
  r.step();
  EXPECT_TRUE(r.state.released_now(A::ZoomIn));
  EXPECT_FLOAT_EQ(wheel_lines({engine::MouseScrollUnit::Pixel, {0.0f, 200.0f}}), 3.0f);
  EXPECT_FLOAT_EQ(wheel_lines({engine::MouseScrollUnit::Line, {0.0f, -0.5f}}), -0.5f);
}

TEST(InputSampling, DeadZoneAndSticks) {
  EXPECT_FLOAT_EQ(apply_deadzone(0.6f, 0.2f), 0.5f);
  EXPECT_FLOAT_EQ(apply_deadzone(0.95f, 1.5f), 0.5f);  // acts as 0.9
  EXPECT_FLOAT_EQ(apply_deadzone(0.1f, 0.2f), 0.0f);
  Rig r;
  r.controls.deadzone = 0.2f;
  r.controls.scheme = net::InputScheme::Gamepad;
  r.add_pad().axes[1] = 0.6f;
  r.step();
  EXPECT_FLOAT_EQ(r.state.value(A::PanForward), 0.5f);
  EXPECT_FALSE(r.state.is_active(A::PanForward));
  EXPECT_NEAR(r.state.pan.y, 0.5f, 1e-6f);
}

TEST(InputSampling, DiagonalPanAndEdges) {
  Rig r;
  r.controls.pan_speed = 2.0f;
  r.keys.press(KeyCode::KeyW);
  r.keys.press(KeyCode::KeyD);
  r.step();
  EXPECT_NEAR(r.state.pan.x, 0.7071f * 2.0f, 1e-3f);
  EXPECT_NEAR(r.state.pan.y, 0.7071f * 2.0f, 1e-3f);
  Rig e;
  e.frame.window->physical_cursor = glm::vec2(3.0f, 300.0f);
  e.step();
  EXPECT_EQ(e.state.pan, glm::vec2(-1.0f, 0.0f));
  e.frame.window->physical_cursor = glm::vec2(-3.0f, 300.0f);
  e.step();
  EXPECT_EQ(e.state.pan, glm::vec2(0.0f));
  EXPECT_FALSE(e.state.pointer_valid);
}

TEST(InputSampling, VirtualPointerIsTheWindowCentre) {
  Rig r;
  r.controls.scheme = net::InputScheme::Gamepad;
  r.frame.window = WindowSample{{1920.0f, 1080.0f}, 2.0f, std::nullopt};
  r.step();
  EXPECT_TRUE(r.state.virtual_pointer);
  EXPECT_TRUE(r.state.pointer_valid);
  EXPECT_EQ(r.state.pointer, glm::vec2(480.0f, 270.0f));
  // Mouse motion shows the cursor for three seconds.
  r.frame.motion = {5.0f, 0.0f};
  r.frame.window->physical_cursor = glm::vec2(100.0f, 50.0f);
  r.step();
  EXPECT_TRUE(r.state.cursor_visible);
  EXPECT_EQ(r.state.pointer, glm::vec2(50.0f, 25.0f));
  r.frame.elapsed += 3.5;
  r.step();
  EXPECT_FALSE(r.state.cursor_visible);
}

TEST(InputSampling, AutoSchemeSwitchesOnNewPresses) {
  Rig r;
  engine::Gamepad& p = r.add_pad();
  p.axes[0] = 0.9f;
  r.keys.press(KeyCode::KeyK);
  r.step();
  EXPECT_EQ(r.state.scheme, InputScheme::Gamepad);  // the pad wins in one frame
  p.axes[0] = 0.0f;
  r.step();  // KeyK merely held
  EXPECT_EQ(r.state.scheme, InputScheme::Gamepad);
  r.keys.press(KeyCode::KeyL);
  r.step();
  EXPECT_EQ(r.state.scheme, InputScheme::KeyboardMouse);
  // On a Steam Deck a click only reveals the cursor.
  Rig d;
  d.platform = Platform::SteamDeck;
  d.state.scheme = InputScheme::Gamepad;
  d.mouse.press(engine::MouseButton::Left);
  d.step();
  EXPECT_EQ(d.state.scheme, InputScheme::Gamepad);
  EXPECT_TRUE(d.state.cursor_visible);
}

TEST(InputSampling, InitialScheme) {
  EXPECT_EQ(initial_scheme(net::InputScheme::Gamepad, "mouse", Platform::Linux), InputScheme::Gamepad);
  EXPECT_EQ(initial_scheme(net::InputScheme::Auto, "pad", Platform::Linux), InputScheme::Gamepad);
  EXPECT_EQ(initial_scheme(net::InputScheme::Auto, "Pad", Platform::Linux), InputScheme::KeyboardMouse);
  EXPECT_EQ(initial_scheme(net::InputScheme::Auto, std::nullopt, Platform::SteamDeck), InputScheme::Gamepad);
  EXPECT_EQ(initial_scheme(net::InputScheme::Auto, "kbm", Platform::SteamDeck), InputScheme::KeyboardMouse);
}

}  // namespace
}  // namespace quarn::input
