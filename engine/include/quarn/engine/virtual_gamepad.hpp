#pragma once
// Gamepads that exist only inside the window backend, for tests that drive a
// real window: SDL announces them like a plugged-in controller (name, USB
// vendor and product, hot-plug events), and the setters move their buttons
// and sticks. Needs the SDL window backend running (a windowed app).

#include <cstdint>
#include <memory>
#include <string>

#include "quarn/core/result.hpp"
#include "quarn/engine/input.hpp"

namespace quarn::engine::testing {

class VirtualGamepad {
 public:
  VirtualGamepad(VirtualGamepad&&) noexcept;
  VirtualGamepad& operator=(VirtualGamepad&&) noexcept;
  ~VirtualGamepad();  // detaches

  void set_button(GamepadButton button, bool down);
  // -1 … 1, Y positive up as the engine reports it; triggers through set_trigger.
  void set_axis(GamepadAxis axis, float value);
  void set_trigger(bool right, float value);  // 0 … 1
  // Unplugs the pad (the backend reports the disconnection).
  void detach();

  struct Impl;

 private:
  friend core::Result<VirtualGamepad> attach_virtual_gamepad(const std::string&, std::uint16_t, std::uint16_t);
  explicit VirtualGamepad(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

core::Result<VirtualGamepad> attach_virtual_gamepad(const std::string& name, std::uint16_t vendor,
                                                    std::uint16_t product);

}  // namespace quarn::engine::testing
