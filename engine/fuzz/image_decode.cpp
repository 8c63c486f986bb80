// Image files come from the asset folder or bundle: any bytes must give an image
// or an error.

#include <cstddef>
#include <cstdint>
#include <span>

#include "quarn/engine/asset.hpp"
#include "quarn/engine/image.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto image = quarn::engine::decode_image(std::span<const std::uint8_t>(data, size));
  if (image) {
    if (image->data.size() != image->expected_size()) __builtin_trap();
  }
  const std::string_view path(reinterpret_cast<const char*>(data), size);
  const bool escapes = path == ".." || path.starts_with("../") || path.ends_with("/..") ||
                       path.find("/../") != std::string_view::npos || path.starts_with("/");
  if (quarn::engine::validate_asset_path(path) && escapes) __builtin_trap();
  return 0;
}
