#pragma once
// Images made in code or decoded from files, with the sampler they are read through.

#include <cstdint>
#include <vector>

namespace quarn::engine::render {

enum class ImageFormat : std::uint8_t { Rgba8Srgb, Rgba8Unorm, R8Unorm, Rgba16Float };
enum class ImageDimension : std::uint8_t { D2, D2Array, D3 };
enum class Filter : std::uint8_t { Nearest, Linear };
enum class AddressMode : std::uint8_t { Repeat, ClampToEdge, MirrorRepeat };

struct SamplerDesc {
  Filter mag = Filter::Linear;
  Filter min = Filter::Linear;
  Filter mipmap = Filter::Nearest;
  AddressMode address_u = AddressMode::Repeat;
  AddressMode address_v = AddressMode::Repeat;
  AddressMode address_w = AddressMode::Repeat;
  float lod_min = 0.0f;
  float lod_max = 32.0f;
};

// Pixels are tightly packed, layer-major, then mip-major within a layer:
// layer 0 mip 0, layer 0 mip 1, ..., layer 1 mip 0, ...  For 3D images
// `depth` is the number of slices and `layers` is 1.
struct ImageData {
  std::uint32_t width = 1;
  std::uint32_t height = 1;
  std::uint32_t depth = 1;
  std::uint32_t layers = 1;
  std::uint32_t mip_levels = 1;
  ImageFormat format = ImageFormat::Rgba8Srgb;
  ImageDimension dimension = ImageDimension::D2;
  std::vector<std::uint8_t> pixels;
  SamplerDesc sampler;
};

std::uint32_t bytes_per_texel(ImageFormat f);
// Bytes the pixel buffer must hold for the image's size, layers and mips.
std::uint64_t expected_image_bytes(const ImageData& image);

// A 1x1 image of one RGBA8 colour.
ImageData solid_image(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a,
                      ImageFormat format = ImageFormat::Rgba8Srgb);

}  // namespace quarn::engine::render
