#pragma once
// The window icon's one-time setting, as plain state: each frame the client's
// set_icon system calls step() until it reports that it is done. The icon is
// the PNG built into the executable (embedded.hpp); decoding and setting it on
// the native window are the engine's, passed in.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace quarn::vfs {

struct IconPixels {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;  // 4 bytes a pixel, rows top to bottom
};

enum class IconStep : std::uint8_t { Waiting, Set, GaveUp, AlreadyDone };

struct WindowIconState {
  bool done = false;
};

// Waiting while there is not exactly one primary window or it has no native
// window yet; otherwise decodes the icon and sets it (Set), or logs the warning
// "[icona] PNG della finestra illeggibile: resta l'icona di sistema" when it
// cannot be decoded or set (GaveUp). Either way the icon is done for the run.
IconStep set_icon_step(WindowIconState& state, std::size_t primary_windows, bool native_window_ready,
                       std::span<const std::uint8_t> png,
                       const std::function<std::optional<IconPixels>(std::span<const std::uint8_t>)>& decode,
                       const std::function<bool(const IconPixels&)>& set_icon);

}  // namespace quarn::vfs
