/*
 * Builds images whose data matches their layout byte for byte, and converts between PNG or JPEG
 * files and RGBA8 pixels. Both from_rgba8 and decode_image end in with_layout, which holds the
 * checks on dimensions and data size. Decoding goes from signature to header to pixels, so
 * unsuitable input is refused before the costly step. The plugin connects decode_image to the
 * asset server by file extension.
 */
#include "quarn/engine/image.hpp"

#include <algorithm>
#include <limits>

#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

#include "quarn/engine/asset.hpp"

namespace quarn::engine {

std::uint32_t bytes_per_pixel(TextureFormat f) {
  switch (f) {
    case TextureFormat::Rgba8UnormSrgb:
    case TextureFormat::Rgba8Unorm:
    case TextureFormat::R32Float: return 4;
    case TextureFormat::R8Unorm: return 1;
    case TextureFormat::Rg8Unorm: return 2;
    case TextureFormat::Rgba16Float: return 8;
  }
  return 4;
}

// Sums the mip chain, then multiplies by the layers. A 4x2 RGBA8 image with 3 mips needs 32 + 8 +
// 4 = 44 bytes. Depth halves with each mip in a 3D image, whereas the layer count stays the same
// at every level.
std::size_t Image::expected_size() const {
  std::size_t total = 0;
  const std::size_t layers = dimension == ImageDimension::D3 ? 1 : depth_or_layers;
  for (std::uint32_t m = 0; m < mip_levels; ++m) {
    const std::size_t w = std::max(width >> m, 1u);
    const std::size_t h = std::max(height >> m, 1u);
    const std::size_t d = dimension == ImageDimension::D3 ? std::max(depth_or_layers >> m, 1u) : 1;
    total += w * h * d * bytes_per_pixel(format);
  }
  return total * layers;
}

core::Result<Image> Image::with_layout(ImageDimension dim, TextureFormat format, std::uint32_t width,
                                       std::uint32_t height, std::uint32_t depth_or_layers, std::uint32_t mip_levels,
                                       std::vector<std::uint8_t> data) {
  // The cap of 32 mips also keeps the shifts in expected_size below the 32 bits of the sides,
  // beyond which they would be undefined.
  if (width == 0 || height == 0 || depth_or_layers == 0 || mip_levels == 0 || mip_levels > 32 ||
      width > kMaxImageSide || height > kMaxImageSide || depth_or_layers > kMaxImageSide) {
    return core::Error::format("dimensioni immagine non valide: {}x{}x{} con {} mip", width, height, depth_or_layers,
                               mip_levels);
  }
  if (dim == ImageDimension::D2 && depth_or_layers != 1) return core::Error("un'immagine 2D ha un solo strato");
  Image img;
  img.width = width;
  img.height = height;
  img.depth_or_layers = depth_or_layers;
  img.mip_levels = mip_levels;
  img.dimension = dim;
  img.format = format;
  // Compared only after the fields are set, because expected_size reads them.
  if (data.size() != img.expected_size()) {
    return core::Error::format("dati immagine di {} byte, attesi {}", data.size(), img.expected_size());
  }
  img.data = std::move(data);
  return img;
}

core::Result<Image> Image::from_rgba8(std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t> rgba) {
  return with_layout(ImageDimension::D2, TextureFormat::Rgba8UnormSrgb, width, height, 1, 1, std::move(rgba));
}

Image Image::solid(std::array<std::uint8_t, 4> rgba) {
  // value() can be taken unchecked: one pixel with four bytes passes every test in with_layout.
  return std::move(from_rgba8(1, 1, {rgba[0], rgba[1], rgba[2], rgba[3]})).value();
}

std::optional<std::array<std::uint8_t, 4>> Image::pixel(std::uint32_t x, std::uint32_t y) const {
  // R32Float also takes 4 bytes per pixel, but they form one float and not four channels, so it is
  // excluded by name.
  if (bytes_per_pixel(format) != 4 || format == TextureFormat::R32Float || x >= width || y >= height) return std::nullopt;
  const std::size_t i = (std::size_t{y} * width + x) * 4;
  // Keeps the read inside data even when its length does not fit width and height.
  if (i + 4 > data.size()) return std::nullopt;
  return std::array<std::uint8_t, 4>{data[i], data[i + 1], data[i + 2], data[i + 3]};
}

namespace {
// The decoder reads many formats, some of them (PNM among them) unsafe with
// hostile bytes: only what starts as PNG or JPEG reaches it.
bool has_png_or_jpeg_signature(std::span<const std::uint8_t> bytes) {
  static constexpr std::uint8_t kPng[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  static constexpr std::uint8_t kJpeg[] = {0xff, 0xd8, 0xff};
  auto starts_with = [&](std::span<const std::uint8_t> sig) {
    return bytes.size() >= sig.size() && std::equal(sig.begin(), sig.end(), bytes.begin());
  };
  return starts_with(kPng) || starts_with(kJpeg);
}
}  // namespace

core::Result<Image> decode_image(std::span<const std::uint8_t> bytes) {
  // stb takes the length as an int, so a larger size could not be passed on.
  if (bytes.empty() || bytes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    return core::Error("immagine vuota o troppo grande");
  }
  if (!has_png_or_jpeg_signature(bytes)) return core::Error("immagine né PNG né JPEG");
  const int len = static_cast<int>(bytes.size());
  int w = 0, h = 0, channels = 0;
  // Reads only the header, so the size limits below apply before memory for the pixels is
  // allocated.
  if (!stbi_info_from_memory(bytes.data(), len, &w, &h, &channels)) {
    return core::Error::format("immagine non leggibile: {}", stbi_failure_reason());
  }
  if (w <= 0 || h <= 0 || static_cast<std::uint32_t>(w) > kMaxImageSide || static_cast<std::uint32_t>(h) > kMaxImageSide ||
      std::uint64_t{static_cast<std::uint32_t>(w)} * static_cast<std::uint32_t>(h) > kMaxImagePixels) {
    return core::Error::format("immagine troppo grande: {}x{}", w, h);
  }
  // The final 4 asks for RGBA whatever the file holds, so the copy below counts 4 bytes per pixel;
  // `channels` still reports the file's own number.
  stbi_uc* pixels = stbi_load_from_memory(bytes.data(), len, &w, &h, &channels, 4);
  if (!pixels) return core::Error::format("immagine non leggibile: {}", stbi_failure_reason());
  std::vector<std::uint8_t> rgba(pixels, pixels + std::size_t{static_cast<std::uint32_t>(w)} * static_cast<std::uint32_t>(h) * 4);
  stbi_image_free(pixels);
  return Image::from_rgba8(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), std::move(rgba));
}

std::vector<std::uint8_t> encode_png(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rgba) {
  std::vector<std::uint8_t> out;
  constexpr std::uint32_t kIntMax = std::numeric_limits<int>::max();
  // The row stride, width * 4, must fit in an int, hence the tighter limit on width.
  if (width == 0 || height == 0 || width > kIntMax / 4 || height > kIntMax ||
      rgba.size() != std::size_t{width} * height * 4) {
    return out;
  }
  // The callback may be called several times with pieces of the file, so it appends.
  const int ok = stbi_write_png_to_func(
      [](void* ctx, void* data, int size) {
        auto* v = static_cast<std::vector<std::uint8_t>*>(ctx);
        v->insert(v->end(), static_cast<std::uint8_t*>(data), static_cast<std::uint8_t*>(data) + size);
      },
      &out, static_cast<int>(width), static_cast<int>(height), 4, rgba.data(), static_cast<int>(width * 4));
  // Drops partial output, so an empty vector means failure here as it does for refused input.
  if (!ok) out.clear();
  return out;
}

void ImagePlugin::build(App& app) const {
  // The asset server must exist before a loader can be registered with it.
  if (!app.is_plugin_added<AssetPlugin>()) app.add_plugins(AssetPlugin{});
  init_asset<Image>(app);
  app.world().resource_mut<AssetServer>().register_loader<Image>(
      {"png", "jpg", "jpeg"}, [](std::span<const std::uint8_t> bytes, LoadContext&) { return decode_image(bytes); });
}

}  // namespace quarn::engine
