/*
 * Gives views over the interface font and window icon linked into the program, each bounded by a
 * begin and an end symbol, so their bytes are neither copied nor read from disk.
 */
#include "quarn/vfs/embedded.hpp"

extern "C" {
extern const std::uint8_t quarn_interface_font_begin[];
extern const std::uint8_t quarn_interface_font_end[];
extern const std::uint8_t quarn_window_icon_begin[];
extern const std::uint8_t quarn_window_icon_end[];
}

namespace quarn::vfs {

std::span<const std::uint8_t> interface_font() { return {quarn_interface_font_begin, quarn_interface_font_end}; }

std::string_view interface_font_name() { return QUARN_UI_FONT_NAME; }

std::span<const std::uint8_t> window_icon_png() { return {quarn_window_icon_begin, quarn_window_icon_end}; }

}  // namespace quarn::vfs
