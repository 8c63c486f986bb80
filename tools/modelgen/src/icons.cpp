/*
 * Draws two small building icons in code and returns each as PNG bytes. A shape is a predicate on
 * a point; the canvas samples it over the pixels and blends its colour into an RGBA buffer that
 * starts fully transparent. Paint order is layer order: walls come first, then roof and openings,
 * each rim landing on what is already there. The buffer is encoded only once the picture is
 * finished.
 */
#include "quarn/modelgen/icons.hpp"

#include <algorithm>
#include <array>
#include <functional>

#include <glm/vec2.hpp>

#include "quarn/engine/image.hpp"

namespace quarn::modelgen {

namespace {

using Rgb = std::array<std::uint8_t, 3>;
constexpr Rgb kOutline{61, 41, 23};
constexpr Rgb kWall{176, 124, 74};
constexpr Rgb kRoof{122, 62, 42};
constexpr Rgb kDoor{92, 60, 34};
constexpr Rgb kWindow{236, 214, 150};

// A shape as a test of a point in icon pixels (0..64, y down).
using Shape = std::function<bool(glm::vec2)>;

Shape rect(float x0, float y0, float x1, float y1) {
  return [=](glm::vec2 p) { return p.x >= x0 && p.x < x1 && p.y >= y0 && p.y < y1; };
}

Shape triangle(glm::vec2 a, glm::vec2 b, glm::vec2 c) {
  return [=](glm::vec2 p) {
    auto side = [](glm::vec2 u, glm::vec2 v, glm::vec2 q) { return (v.x - u.x) * (q.y - u.y) - (v.y - u.y) * (q.x - u.x); };
    const float d1 = side(a, b, p), d2 = side(b, c, p), d3 = side(c, a, p);
    // A point is outside only when the edge tests disagree in sign, so either winding of a, b, c
    // works and points on an edge count as inside.
    return !((d1 < 0 || d2 < 0 || d3 < 0) && (d1 > 0 || d2 > 0 || d3 > 0));
  };
}

// Paints shapes in order, each blended by its coverage (4 × 4 samples a pixel).
class Canvas {
 public:
  Canvas() : px_(std::size_t(kIconSide) * kIconSide * 4, 0) {}
  void fill(const Shape& shape, Rgb colour) {
    for (std::uint32_t y = 0; y < kIconSide; ++y) {
      for (std::uint32_t x = 0; x < kIconSide; ++x) {
        int hits = 0;
        for (int sy = 0; sy < 4; ++sy) {
          for (int sx = 0; sx < 4; ++sx) hits += shape({x + (sx + 0.5f) / 4.0f, y + (sy + 0.5f) / 4.0f});
        }
        // Also keeps `out` above zero for the division below.
        if (hits == 0) continue;
        const float a = hits / 16.0f;
        std::uint8_t* p = &px_[(std::size_t(y) * kIconSide + x) * 4];
        const float under = p[3] / 255.0f;
        // Source-over on colours not premultiplied by alpha. With 8 of 16 hits, a is 0.5: an empty
        // pixel takes the pure colour at alpha 0.5, an opaque one the average of both at alpha 1.
        const float out = a + under * (1.0f - a);
        for (int c = 0; c < 3; ++c) {
          const float mixed = (colour[c] * a + p[c] * under * (1.0f - a)) / out;
          p[c] = static_cast<std::uint8_t>(std::clamp(mixed + 0.5f, 0.0f, 255.0f));
        }
        p[3] = static_cast<std::uint8_t>(std::clamp(out * 255.0f + 0.5f, 0.0f, 255.0f));
      }
    }
  }
  // A shape with a dark rim: the shape grown by `rim`, then the shape itself.
  void outlined(const std::function<Shape(float)>& grown, Rgb colour, float rim = 2.0f) {
    fill(grown(rim), kOutline);
    fill(grown(0.0f), colour);
  }
  std::vector<std::uint8_t> png() const { return engine::encode_png(kIconSide, kIconSide, px_); }

 private:
  std::vector<std::uint8_t> px_;
};

}  // namespace

std::vector<std::uint8_t> warehouse_icon_png() {
  Canvas c;
  c.outlined([](float g) { return rect(8 - g, 28 - g, 56 + g, 56 + g); }, kWall);
  // With a rim of 2 the base runs from x = -1 to 65; the part off the canvas is never sampled.
  c.outlined([](float g) { return triangle({3 - 2 * g, 30 + g}, {32, 10 - 1.4f * g}, {61 + 2 * g, 30 + g}); }, kRoof);
  // The double door with its cross planks.
  c.outlined([](float g) { return rect(22 - g, 36 - g, 42 + g, 56 + g); }, kDoor);
  // Straddles x = 32, so pixel columns 31 and 32 each get half coverage.
  c.fill(rect(31.5f, 36, 32.5f, 56), kOutline);
  c.fill(triangle({22, 37}, {23.5f, 36}, {42, 55}), kOutline);
  c.fill(triangle({42, 37}, {40.5f, 36}, {22, 55}), kOutline);
  return c.png();
}

std::vector<std::uint8_t> house_icon_png() {
  Canvas c;
  c.outlined([](float g) { return rect(16 - g, 32 - g, 48 + g, 56 + g); }, kWall);
  c.outlined([](float g) { return triangle({10 - 2 * g, 34 + g}, {32, 8 - 1.6f * g}, {54 + 2 * g, 34 + g}); }, kRoof);
  c.outlined([](float g) { return rect(21 - g, 42 - g, 30 + g, 56 + g); }, kDoor);
  c.outlined([](float g) { return rect(35 - g, 39 - g, 43 + g, 47 + g); }, kWindow, 1.5f);
  return c.png();
}

}  // namespace quarn::modelgen
