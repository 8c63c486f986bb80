#pragma once
// One frame of input sampling: the devices' state of this frame turned into
// the actions, axes, pointer and scheme of `InputState`. Pure, so that tests
// drive it without a window; the plugin's `read_input` gathers the devices.

#include <array>
#include <optional>

#include <glm/vec2.hpp>

#include "input/config.hpp"
#include "input/device.hpp"
#include "input/input_state.hpp"
#include "settings/settings.hpp"
#include "quarn/engine/input.hpp"

namespace quarn::input {

struct WindowSample {
  glm::vec2 physical_size{0.0f};
  float scale = 1.0f;
  std::optional<glm::vec2> physical_cursor;
};

struct DeviceFrame {
  const engine::ButtonInput<engine::KeyCode>* keys = nullptr;
  const engine::ButtonInput<engine::MouseButton>* mouse = nullptr;
  const engine::Gamepads* pads = nullptr;
  engine::AccumulatedMouseScroll scroll;
  glm::vec2 motion{0.0f};
  // The motion made while each mouse button was held (by MouseButton): what
  // a button's drag moves.
  std::array<glm::vec2, engine::kMouseButtonBits> motion_while_held{};
  float pinch = 0.0f;  // this frame's summed pinch deltas
  std::optional<WindowSample> window;
  double elapsed = 0.0;
  bool text_capture = false;
};

// The dead zone rule: 0 up to dz, then rescaled to reach 1 at full deflection.
float apply_deadzone(float raw, float deadzone);
// The wheel's vertical lines of this frame (pixels count 40 a line), within −3 … 3.
float wheel_lines(const engine::AccumulatedMouseScroll& scroll);

void sample_input(InputState& state, const DeviceFrame& frame, const Bindings& bindings,
                  const net::ControlsConfig& controls, const PadInfo& pad, Platform platform);

}  // namespace quarn::input
