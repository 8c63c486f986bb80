#pragma once
// The sign-in page's address as a QR code image: error-correction level M,
// the smallest version that holds the text, one pixel per module, opaque
// black for dark modules, transparent elsewhere, with a four-module quiet zone.

#include <string_view>

#include "quarn/core/result.hpp"
#include "quarn/engine/image.hpp"

namespace quarn::game::login {

inline constexpr std::uint32_t kQuietZone = 4;

core::Result<engine::Image> qr_image(std::string_view text);

}  // namespace quarn::game::login
