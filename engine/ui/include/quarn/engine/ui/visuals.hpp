#pragma once
// What a UI node looks like: colours, a radial gradient, an image.

#include <cstdint>
#include <vector>

#include <glm/vec2.hpp>
#include <glm/vec4.hpp>

#include "quarn/engine/asset.hpp"
#include "quarn/engine/image.hpp"
#include "quarn/engine/ui/node.hpp"

namespace quarn::engine::ui {

// Linear RGBA, not premultiplied. Components above 1 are allowed (tints that brighten).
struct Color {
  glm::vec4 linear{0.0f, 0.0f, 0.0f, 0.0f};

  static Color rgba_linear(float r, float g, float b, float a = 1.0f) { return {{r, g, b, a}}; }
  // sRGB-encoded components (each may exceed 1; the transfer curve extends past it).
  static Color srgba(float r, float g, float b, float a = 1.0f);
  static Color white() { return rgba_linear(1, 1, 1, 1); }
  static Color transparent() { return {}; }
  Color with_alpha(float a) const { return {{linear.r, linear.g, linear.b, a}}; }
  bool operator==(const Color&) const = default;
};

float srgb_to_linear(float c);
float linear_to_srgb(float c);

struct BackgroundColor {
  Color color;
  bool operator==(const BackgroundColor&) const = default;
};

struct BorderColor {
  Color color;
  bool operator==(const BorderColor&) const = default;
};

// One stop of a gradient: a colour at a position along the ray (percent of its
// length), and a hint: where between this stop and the next the colour is
// half-way (0.5 = linear blend).
struct ColorStop {
  Color color;
  Val position = percent(0);
  float hint = 0.5f;
  bool operator==(const ColorStop&) const = default;
};

// A radial gradient centred on the node (`center` in percent of the node),
// reaching to the farthest corner (a circle), painted under the node's content.
struct RadialGradient {
  glm::vec2 center{50.0f, 50.0f};
  std::vector<ColorStop> stops;
  bool operator==(const RadialGradient&) const = default;
};

struct BackgroundGradient {
  RadialGradient gradient;
  bool operator==(const BackgroundGradient&) const = default;
};

// Nine-slice drawing: borders in image pixels (left, right, top, bottom); the
// centre stretches, the side strips tile (a tile is `sides_scale` times its
// image size before fitting), corners are drawn at most at `max_corner_scale`.
struct TextureSlicer {
  glm::vec4 border{0.0f};  // left, right, top, bottom
  float sides_scale = 1.0f;
  float max_corner_scale = 1.0f;
  static TextureSlicer uniform(float b) { return {{b, b, b, b}, 1.0f, 1.0f}; }
  bool operator==(const TextureSlicer&) const = default;
};

enum class ImageMode : std::uint8_t { Stretch, Sliced, Tiled };

struct ImageNode {
  Handle<Image> image;
  Color tint = Color::white();
  ImageMode mode = ImageMode::Stretch;
  TextureSlicer slicer;       // for Sliced
  float tile_scale = 1.0f;    // for Tiled: image pixels per logical pixel stretch
  bool operator==(const ImageNode&) const = default;
};

}  // namespace quarn::engine::ui
