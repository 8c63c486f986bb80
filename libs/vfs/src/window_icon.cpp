/*
 * Makes a single attempt per state at setting the window icon, waiting until there is exactly one
 * primary window and its native window is ready.
 */
#include "quarn/vfs/window_icon.hpp"

#include "quarn/core/log.hpp"

namespace quarn::vfs {

IconStep set_icon_step(WindowIconState& state, std::size_t primary_windows, bool native_window_ready,
                       std::span<const std::uint8_t> png,
                       const std::function<std::optional<IconPixels>(std::span<const std::uint8_t>)>& decode,
                       const std::function<bool(const IconPixels&)>& set_icon) {
  if (state.done) return IconStep::AlreadyDone;
  if (primary_windows != 1 || !native_window_ready) return IconStep::Waiting;
  // Marked before decoding, so a failure is final and the warning is not repeated on later calls.
  state.done = true;
  auto pixels = decode(png);
  // RGBA needs four bytes per pixel: 32 x 32 requires exactly 4096.
  const bool usable = pixels && pixels->width > 0 && pixels->height > 0 &&
                      pixels->rgba.size() == std::size_t{4} * pixels->width * pixels->height;
  if (usable && set_icon(*pixels)) return IconStep::Set;
  core::log("quarn_game::plugins::window_icon")->warn("[icona] PNG della finestra illeggibile: resta l'icona di sistema");
  return IconStep::GaveUp;
}

}  // namespace quarn::vfs
