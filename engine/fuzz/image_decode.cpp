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
  if (quarn::engine::validate_asset_path(path) && (path.find("..") == 0 || path.front() == '/')) __builtin_trap();
  return 0;
}
