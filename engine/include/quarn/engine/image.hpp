#pragma once
// Images: pixel data for textures, from PNG files or made in code.
// Layout: for each layer (2D arrays) or the whole volume (3D), mip levels from the
// largest down, each tightly packed rows; layers one after another ("layer-major").

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "quarn/core/result.hpp"

namespace quarn::engine {

class App;

enum class TextureFormat : std::uint8_t { Rgba8UnormSrgb, Rgba8Unorm, R8Unorm, Rg8Unorm, Rgba16Float, R32Float };
enum class ImageDimension : std::uint8_t { D2, D2Array, D3 };
enum class FilterMode : std::uint8_t { Nearest, Linear };
enum class AddressMode : std::uint8_t { ClampToEdge, Repeat, MirrorRepeat };

std::uint32_t bytes_per_pixel(TextureFormat f);

struct SamplerDescriptor {
  AddressMode address_u = AddressMode::ClampToEdge;
  AddressMode address_v = AddressMode::ClampToEdge;
  AddressMode address_w = AddressMode::ClampToEdge;
  FilterMode mag_filter = FilterMode::Linear;
  FilterMode min_filter = FilterMode::Linear;
  FilterMode mipmap_filter = FilterMode::Linear;
  float lod_min_clamp = 0.0f;
  float lod_max_clamp = 32.0f;
  std::optional<float> anisotropy;

  static SamplerDescriptor linear() { return {}; }
  static SamplerDescriptor nearest() {
    SamplerDescriptor s;
    s.mag_filter = s.min_filter = s.mipmap_filter = FilterMode::Nearest;
    return s;
  }
  static SamplerDescriptor repeating() {
    SamplerDescriptor s;
    s.address_u = s.address_v = s.address_w = AddressMode::Repeat;
    return s;
  }
  bool operator==(const SamplerDescriptor&) const = default;
};

struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t depth_or_layers = 1;
  std::uint32_t mip_levels = 1;
  ImageDimension dimension = ImageDimension::D2;
  TextureFormat format = TextureFormat::Rgba8UnormSrgb;
  std::vector<std::uint8_t> data;
  SamplerDescriptor sampler;
  // False: the renderer may drop the pixels after upload.
  bool keep_cpu_copy = true;

  // An sRGB RGBA8 image from code; the buffer must hold width*height*4 bytes.
  static core::Result<Image> from_rgba8(std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t> rgba);
  // A 2D array or 3D image with mips; the buffer layout is described above.
  static core::Result<Image> with_layout(ImageDimension dim, TextureFormat format, std::uint32_t width,
                                         std::uint32_t height, std::uint32_t depth_or_layers, std::uint32_t mip_levels,
                                         std::vector<std::uint8_t> data);
  static Image solid(std::array<std::uint8_t, 4> rgba);

  // Bytes the layout needs.
  std::size_t expected_size() const;
  // RGBA8 pixel of layer 0, mip 0.
  std::optional<std::array<std::uint8_t, 4>> pixel(std::uint32_t x, std::uint32_t y) const;
  bool operator==(const Image&) const = default;
};

// Largest accepted side and pixel count of a decoded file, so that a hostile
// header cannot ask for gigabytes (the pixel cap is 256 MiB of RGBA8).
inline constexpr std::uint32_t kMaxImageSide = 16384;
inline constexpr std::uint64_t kMaxImagePixels = std::uint64_t{8192} * 8192;

// PNG or JPEG to sRGB RGBA8; any other bytes are refused.
core::Result<Image> decode_image(std::span<const std::uint8_t> bytes);

// Tightly packed RGBA8 rows to PNG bytes; empty when the size does not match
// the pixels or the encoder fails.
std::vector<std::uint8_t> encode_png(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rgba);

// Registers Assets<Image> and the loader for "png", "jpg" and "jpeg".
struct ImagePlugin {
  void build(App& app) const;
};

}  // namespace quarn::engine
