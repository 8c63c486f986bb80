/*
 * Encodes a text with libqrencode and paints the modules into an RGBA image by setting alpha
 * alone.
 */
#include "flow/login/qr_image.hpp"

#include <qrencode.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

namespace quarn::game::login {

core::Result<engine::Image> qr_image(std::string_view text) {
  const std::string s(text);
  // The encoder takes a C string and would stop at the first null byte, giving a valid code for a
  // shortened text.
  if (s.find('\0') != std::string::npos) return core::Error("testo con un byte nullo");
  // Cleared so that the value read after a failure comes from this call.
  errno = 0;
  std::unique_ptr<QRcode, decltype(&QRcode_free)> code(QRcode_encodeString(s.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1),
                                                       &QRcode_free);
  if (!code) {
    return core::Error(errno == ERANGE ? std::string("testo troppo lungo per un codice QR")
                                       : std::string(std::strerror(errno)));
  }
  const auto n = static_cast<std::uint32_t>(code->width);
  // The quiet zone is added on both sides: a 21-module code gives 21 + 2 × 4 = 29 pixels.
  const std::uint32_t side = n + 2 * kQuietZone;
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(side) * side * 4, 0);
  for (std::uint32_t y = 0; y < n; ++y) {
    for (std::uint32_t x = 0; x < n; ++x) {
      // The lowest bit of a module's byte is its colour, 1 for dark; the other bits describe its
      // role and are masked off.
      if (code->data[static_cast<std::size_t>(y) * n + x] & 1) {
        // The buffer starts at zero, so colour is already black and only the fourth byte, alpha,
        // needs setting.
        rgba[((static_cast<std::size_t>(y) + kQuietZone) * side + x + kQuietZone) * 4 + 3] = 255;
      }
    }
  }
  auto img = engine::Image::from_rgba8(side, side, std::move(rgba));
  if (!img) return std::move(img).error();
  img->sampler = engine::SamplerDescriptor::nearest();  // modules stay sharp when scaled up
  return img;
}

}  // namespace quarn::game::login
