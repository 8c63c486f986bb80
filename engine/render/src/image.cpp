/*
 * Sizes image data across its mips and layers, and makes one-colour images from four channel
 * bytes.
 */
#include "quarn/engine/render/image.hpp"

#include <algorithm>

namespace quarn::engine::render {

std::uint32_t bytes_per_texel(ImageFormat f) {
  switch (f) {
    case ImageFormat::Rgba8Srgb:
    case ImageFormat::Rgba8Unorm: return 4;
    case ImageFormat::R8Unorm: return 1;
    case ImageFormat::Rgba16Float: return 8;
  }
  return 4;
}

std::uint64_t expected_image_bytes(const ImageData& image) {
  std::uint64_t total = 0;
  for (std::uint32_t mip = 0; mip < image.mip_levels; ++mip) {
    // Each side stops at one texel as it halves: a 4x1 Rgba8 image with three mips takes 16 + 8 +
    // 4 = 28 bytes per layer. The 64-bit sides keep the product from wrapping at 32 bits.
    std::uint64_t w = std::max(1u, image.width >> mip);
    std::uint64_t h = std::max(1u, image.height >> mip);
    std::uint64_t d = std::max(1u, image.depth >> mip);
    total += w * h * d * bytes_per_texel(image.format);
  }
  return total * image.layers;
}

ImageData solid_image(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a, ImageFormat format) {
  ImageData img;
  img.format = format;
  img.pixels = {r, g, b, a};
  return img;
}

}  // namespace quarn::engine::render
