#pragma once
// Files built into the executable, so that they work without the asset tree:
// the interface font (TrueType) and the window icon (PNG, 256 × 256 RGBA).
// Which font was embedded is chosen when the build is configured (see README).

#include <cstdint>
#include <span>
#include <string_view>

namespace quarn::vfs {

std::span<const std::uint8_t> interface_font();
// "Fira Sans Regular" or "DejaVu Sans".
std::string_view interface_font_name();

std::span<const std::uint8_t> window_icon_png();

}  // namespace quarn::vfs
