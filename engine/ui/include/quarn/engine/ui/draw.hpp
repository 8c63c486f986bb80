#pragma once
// What the UI pass draws: the visible nodes turned into quads, in stacking
// order, in physical pixels. Pure CPU work, testable without a GPU.
//
// Per node, bottom to top: background colour, gradient, image, border, text.
// Nine-slice images become up to nine quads (corners at most at their image
// size times the UI scale, never enlarged; sides tiled; centre stretched).

#include <cstdint>
#include <optional>
#include <vector>

#include <glm/vec2.hpp>
#include <glm/vec4.hpp>

#include "quarn/engine/asset.hpp"
#include "quarn/engine/image.hpp"
#include "quarn/engine/ui/node.hpp"

namespace quarn::engine::ui {

inline constexpr std::uint32_t kNoTexture = ~std::uint32_t{0};

enum class UiQuadKind : std::uint8_t {
  Fill,      // a rounded rectangle of one colour
  Border,    // the ring between the rounded outer edge and the inner edge
  Gradient,  // a radial gradient (see gradient)
  Image,     // an RGBA texture, tinted
  Glyph,     // a single-channel coverage texture, coloured
};

struct UiQuad {
  UiQuadKind kind = UiQuadKind::Fill;
  PixelRect rect;
  std::optional<PixelRect> clip;
  glm::vec4 color{1.0f};       // linear RGBA (tint for images and glyphs)
  std::uint32_t texture = kNoTexture;  // images and glyphs: index into UiDrawList::textures
  glm::vec2 uv_min{0.0f}, uv_max{1.0f};
  glm::vec2 uv_tiles{1.0f};    // the uv range repeats this often across the quad
  glm::vec4 radius{0.0f};      // corners: top-left, top-right, bottom-right, bottom-left
  glm::vec4 border{0.0f};      // Border: widths left, right, top, bottom
  std::uint32_t gradient = 0;  // Gradient: index into UiDrawList::gradients
};

inline constexpr std::size_t kMaxGradientStops = 8;

struct UiGradientStop {
  glm::vec4 color{0.0f};  // linear RGBA
  float position = 0.0f;  // physical pixels from the centre
  float hint = 0.5f;      // fraction towards the next stop where the blend is half-way
};

// A radial gradient: a circle around `center` reaching the farthest corner.
struct UiGradient {
  glm::vec2 center{0.0f};
  float radius = 0.0f;
  std::vector<UiGradientStop> stops;  // at most kMaxGradientStops, positions ascending
};

struct UiDrawList {
  std::vector<UiQuad> quads;
  std::vector<Handle<Image>> textures;  // each image once, in first use order
  std::vector<UiGradient> gradients;
};

UiDrawList build_ui_draw_list(World& world);

}  // namespace quarn::engine::ui
