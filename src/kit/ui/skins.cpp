/*
 * Paints the four skin images pixel by pixel and hands out the image nodes that show them.
 * build_skins passes each recipe to generate_skin_image, which wraps the bytes of
 * generate_skin_pixels. That function measures how deep a pixel lies inside a rounded, frayed
 * outline and picks rim, shadowed paper or plain paper by that depth. Grain, stains and fraying
 * come from skin_noise, which blends skin_hash values, so a recipe gives the same bytes on every
 * run.
 */
#include "kit/ui/skins.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "quarn/core/saturate.hpp"
#include "quarn/engine/app.hpp"

namespace quarn::plugins::hud {

namespace ui = engine::ui;

namespace {

// Each layer has its own salt, so that outline, grains and stains do not repeat one another's
// pattern at shared lattice points.
constexpr std::uint64_t kOutlineSalt = 0x9E37;
constexpr std::uint64_t kLongGrainSalt = 0x51ED;
constexpr std::uint64_t kFineGrainSalt = 0xB5C1;
constexpr std::uint64_t kStainSalt = 0x2F1D;

struct Rgb {
  float r, g, b;
};
constexpr Rgb kRimOuter{0.34f, 0.24f, 0.14f};
constexpr Rgb kRimInner{0.55f, 0.40f, 0.24f};
constexpr Rgb kRimHighlight{1.00f, 0.97f, 0.88f};
constexpr Rgb kPaperDark{0.91f, 0.83f, 0.66f};
constexpr Rgb kPaperLight{0.96f, 0.91f, 0.78f};
constexpr Rgb kStain{0.80f, 0.69f, 0.50f};

Rgb lerp(Rgb p, Rgb q, float t) { return {p.r + (q.r - p.r) * t, p.g + (q.g - p.g) * t, p.b + (q.b - p.b) * t}; }
float clamp01(float x) { return core::clamp_finite(x, 0.0f, 1.0f); }
std::uint8_t byte_of(float x) {
  return static_cast<std::uint8_t>(core::saturating_cast<int>(core::clamp_finite(x * 255.0f, 0.0f, 255.0f)));
}

}  // namespace

// Packs the low 32 bits of both coordinates into one key, so values 2^32 apart collide. Saturating
// first keeps huge or NaN input defined. The tests pin results, and any change to the mixing
// repaints every skin.
float skin_hash(double i, double j, std::uint64_t salt) {
  const auto ii = static_cast<std::uint64_t>(core::saturating_cast<std::int64_t>(i));
  const auto jj = static_cast<std::uint64_t>(core::saturating_cast<std::int64_t>(j));
  const std::uint64_t key = (ii << 32) + (jj & 0xFFFFFFFFull);
  std::uint64_t z = (key ^ salt) + 0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  z = z ^ (z >> 31);
  // The top 53 bits fit a double exactly; the scale of 2^-53 brings them into 0..1.
  return static_cast<float>(static_cast<double>(z >> 11) * (1.0 / 9007199254740992.0));
}

// Blends the hashes of the four surrounding lattice points. The weight eases in and out, for
// example fx 0.25 gives 0.156, so cells join without a visible crease.
float skin_noise(float x, float y, std::uint64_t salt) {
  const float x0 = std::floor(x), y0 = std::floor(y);
  const float x1 = x0 + 1.0f, y1 = y0 + 1.0f;
  const float fx = x - x0, fy = y - y0;
  const float sx = fx * fx * (3.0f - 2.0f * fx);
  const float sy = fy * fy * (3.0f - 2.0f * fy);
  auto h = [&](float a, float c) { return skin_hash(a, c, salt); };
  return (h(x0, y0) * (1.0f - sx) + h(x1, y0) * sx) * (1.0f - sy) + (h(x0, y1) * (1.0f - sx) + h(x1, y1) * sx) * sy;
}

std::vector<std::uint8_t> generate_skin_pixels(const SkinRecipe& rc) {
  const std::uint32_t n = rc.size;
  std::vector<std::uint8_t> px(static_cast<std::size_t>(n) * n * 4, 0);
  const float half_n = static_cast<float>(n) / 2.0f;
  // A recipe with neither corners nor rim skips the outline: its depth stays at the maximum, so
  // each pixel is opaque, unshadowed paper.
  const bool borderless = rc.corner_radius <= 0.0f && rc.rim_width <= 0.0f;
  for (std::uint32_t y = 0; y < n; ++y) {
    for (std::uint32_t x = 0; x < n; ++x) {
      const float cx = static_cast<float>(x) + 0.5f - half_n;
      const float cy = static_cast<float>(y) + 0.5f - half_n;
      float a = 1.0f;
      float e = std::numeric_limits<float>::max();
      if (!borderless) {
        // Leaves a 1-px margin for the edge: for size 64 and radius 13 the straight part reaches
        // 18, and the outline lies at 31 of 32.
        const float half = half_n - 1.0f - rc.corner_radius;
        const float qx = std::abs(cx) - half, qy = std::abs(cy) - half;
        const float box = std::hypot(std::max(qx, 0.0f), std::max(qy, 0.0f)) + std::min(std::max(qx, qy), 0.0f) -
                          rc.corner_radius;
        const float fray = (skin_noise(cx * 0.35f, cy * 0.35f, kOutlineSalt) - 0.5f) * 2.0f * rc.roughness;
        // Positive inside, in pixels; the first pixel of depth doubles as the alpha ramp.
        e = -(box + fray);
        a = clamp01(e);
        // Pixels outside keep the zeros the buffer was filled with. It also means a zero rim width
        // never reaches the division below.
        if (e <= 0.0f) continue;
      }
      // Rows run downwards, so this is near +1 at the top and -1 at the bottom. The floor guards
      // the exact centre, which an odd size would sample.
      const float u = -cy / std::max(std::sqrt(cx * cx + cy * cy), 0.001f);
      const float k = rc.noise_scale;
      // The first layer varies three times faster down than across, which draws the grain out
      // sideways. The weights add up to 1, keeping the blend in 0..1.
      const float g = 0.55f * skin_noise(cx * 0.9f * k, cy * 2.7f * k, kLongGrainSalt) +
                      0.45f * skin_noise(cx * 3.1f * k, cy * 3.1f * k, kFineGrainSalt);
      const Rgb paper = lerp(kPaperDark, kPaperLight, g);
      Rgb c;
      if (e < rc.rim_width) {
        c = lerp(kRimOuter, kRimInner, clamp01(e / rc.rim_width));
        c = lerp(c, kRimHighlight, std::max(rc.light_sign * u, 0.0f) * 0.55f);
        c = lerp(c, kRimOuter, std::max(-rc.light_sign * u, 0.0f) * 0.5f);
      } else {
        const float m = std::max(skin_noise(cx * 0.11f * k, cy * 0.11f * k, kStainSalt) - 0.55f, 0.0f) * 0.5f;
        c = lerp(paper, kStain, m);
        if (e < rc.rim_width + rc.shadow_width) {
          const float v = (e - rc.rim_width) / rc.shadow_width;
          // Fades with the square of the distance from the rim: at the rim 0.42 on the top side
          // and 0.231 on the bottom. It ignores light_sign, so raised and pressed buttons match
          // inside the rim.
          const float o = (1.0f - v) * (1.0f - v) * 0.42f * (0.55f + 0.45f * std::max(u, 0.0f));
          c = lerp(c, kRimOuter, o);
        }
      }
      std::uint8_t* p = &px[(static_cast<std::size_t>(y) * n + x) * 4];
      p[0] = byte_of(clamp01(rc.brightness * c.r));
      p[1] = byte_of(clamp01(rc.brightness * c.g));
      p[2] = byte_of(clamp01(rc.brightness * c.b));
      p[3] = byte_of(a);
    }
  }
  return px;
}

engine::Image generate_skin_image(const SkinRecipe& recipe) {
  auto img = engine::Image::from_rgba8(recipe.size, recipe.size, generate_skin_pixels(recipe));
  engine::Image out = std::move(img).value();  // the size always matches
  out.keep_cpu_copy = false;
  return out;
}

Skins build_skins(engine::World& world) {
  auto* images = world.get_resource_mut<engine::Assets<engine::Image>>();
  if (!images) engine::fatal("le skin dell'interfaccia richiedono le immagini dell'engine");
  Skins s;
  s.panel = images->add(generate_skin_image(kPanelRecipe));
  s.button = images->add(generate_skin_image(kButtonRecipe));
  s.button_pressed = images->add(generate_skin_image(kButtonPressedRecipe));
  s.parchment = images->add(generate_skin_image(kParchmentRecipe));
  return s;
}

// The 15-px slices hold a whole corner, 1 px of margin plus the 13-px radius, so stretching leaves
// it round.
ui::ImageNode Skins::panel_image(ui::Color tint) const {
  return {panel, tint, ui::ImageMode::Sliced, panel_slice};
}
ui::ImageNode Skins::button_image(ui::Color tint) const {
  return {button, tint, ui::ImageMode::Sliced, button_slice};
}
// Shares the button's slices because both recipes have the same size, corner and rim.
ui::ImageNode Skins::pressed_image(ui::Color tint) const {
  return {button_pressed, tint, ui::ImageMode::Sliced, button_slice};
}

}  // namespace quarn::plugins::hud
