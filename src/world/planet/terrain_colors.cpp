/*
 * Computes a vertex's colour and its grass and bare-ground weights from the classes of the four
 * source samples around its jittered position. vertex_ground_cover is the entry point: it draws
 * the noise, has terrain_sample_color colour each corner, blends the four results and then lays
 * the river bank tint on top. The corners differ by class alone, since height, slope, shore and
 * noise belong to the vertex and are shared. The cover weights follow last because they depend on
 * the bank strength. The one shared state is a constant palette.
 */
#include "world/planet/terrain_colors.hpp"

#include <algorithm>
#include <cmath>

#include "quarn/core/noise.hpp"

namespace quarn::plugins::planet {
namespace {

float to_linear(std::uint8_t v) {
  const double c = v / 255.0;
  return static_cast<float>(c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4));
}

// Clamps first, so callers can pass ramps that run outside 0 to 1. An input of 0.25 gives 0.156.
float smooth(float x) {
  const float t = std::clamp(x, 0.0f, 1.0f);
  return t * t * (3.0f - 2.0f * t);
}

// t is not clamped here; callers pass a weight already between 0 and 1. Alpha is set to 1 whatever
// the inputs hold.
Rgba mix(const Rgba& a, const Rgba& b, float t) {
  return {a[0] * (1.0f - t) + b[0] * t, a[1] * (1.0f - t) + b[1] * t, a[2] * (1.0f - t) + b[2] * t, 1.0f};
}
Rgba scale(const Rgba& a, float k) { return {a[0] * k, a[1] * k, a[2] * k, a[3]}; }

// The fixed colours, converted once.
struct Palette {
  // With 256 entries a class byte cannot index out of range; classes not set in the constructor
  // keep the fill colour.
  std::array<Rgba, 256> base;
  Rgba rock = srgb8(133, 112, 88);
  Rgba high_rock = srgb8(142, 142, 148);
  Rgba snow = srgb8(238, 242, 246);
  Rgba shallow = srgb8(186, 172, 132);
  Rgba mid = srgb8(64, 88, 92);
  Rgba deep = srgb8(22, 34, 50);
  Rgba patch = srgb8(188, 168, 92);
  Rgba bank = srgb8(150, 142, 128);
  Palette() {
    base.fill(srgb8(198, 174, 124));
    base[1] = srgb8(52, 88, 56);
    base[2] = srgb8(56, 112, 48);
    base[3] = srgb8(84, 126, 56);
    base[4] = srgb8(64, 108, 52);
    base[5] = srgb8(134, 136, 82);
    base[6] = srgb8(148, 158, 88);
    base[7] = srgb8(128, 144, 66);
    base[8] = srgb8(84, 122, 96);
    base[9] = srgb8(148, 140, 126);
    base[10] = srgb8(238, 242, 246);
    base[kNoBiome] = srgb8(238, 242, 246);
  }
};

const Palette& palette() {
  // Built on the first call, with initialization that C++ makes thread-safe, so the power curves
  // are not evaluated per vertex.
  static const Palette p;
  return p;
}

// Clamping lets callers ask for a0 + 1 at the tile's edge and get the edge sample again: (70, 2)
// reads column 64 of row 2, index 194.
std::size_t sample_index(int a, int b) {
  return static_cast<std::size_t>(std::clamp(b, 0, 64)) * 65 + static_cast<std::size_t>(std::clamp(a, 0, 64));
}

}  // namespace

Rgba srgb8(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return {to_linear(r), to_linear(g), to_linear(b), 1.0f}; }

float grass_factor(std::uint8_t k) {
  switch (k) {
    case 1: return 0.35f;
    case 2: return 0.4f;
    case 3: return 0.55f;
    case 4: return 0.5f;
    case 5: return 0.4f;
    case 6: return 1.0f;
    case 7: return 0.9f;
    case 8: return 0.7f;
    default: return 0.0f;
  }
}

float bare_factor(std::uint8_t k) {
  switch (k) {
    case 5: return 0.55f;
    case 6: return 0.2f;
    case 9: return 0.4f;
    case 11: return 1.0f;
    default: return 0.0f;
  }
}

Rgba terrain_sample_color(const SampleContext& ctx, int a, int b) {
  const Palette& pal = palette();
  const std::uint8_t c = ctx.tile->classes[sample_index(a, b)];
  const float h = ctx.height;
  Rgba color;
  // The class comes from the sample but the height from the vertex, so class 255 counts as sea or
  // land depending on the vertex being coloured.
  if (c == kInlandWater || (c == kNoBiome && h < 0.0f)) {
    float d;
    if (c == kNoBiome) {
      d = std::min(h, 0.0f);
    } else {
      const float g = 2.5f + 15.0f * smooth(std::max(ctx.shore, 0.0f) / 0.85f);
      if (h >= 0.0f) {
        d = -g;
      } else {
        const float f = smooth((ctx.shore - 0.25f) / 0.65f);
        d = std::min(h * f - (1.0f - f) * g, 0.0f);
      }
    }
    // The square root makes the deep tone appear early, while mid is complete at 140 m. At d =
    // -140, mid is 1 and deep is 0.2.
    const float deep = std::sqrt(std::clamp(d / -3500.0f, 0.0f, 1.0f));
    const float mid = std::clamp(d / -140.0f, 0.0f, 1.0f);
    color = mix(mix(pal.shallow, pal.mid, mid), pal.deep, deep);
  } else {
    const float hl = std::max(h, 0.0f);
    // Rock shows by altitude from 1500 to 2400 m, or by slope where the land is high enough.
    // Height 300 with slope 0.375 gives 0.92 * 0.5 * 0.5 = 0.23; below 150 m slope has no effect.
    const float rho = 0.92f * std::max(std::clamp((hl - 1500.0f) / 900.0f, 0.0f, 1.0f),
                                       std::clamp((ctx.slope - 0.25f) * 4.0f, 0.0f, 1.0f) *
                                           std::clamp((hl - 150.0f) / 300.0f, 0.0f, 1.0f));
    const Rgba rock = mix(pal.rock, pal.high_rock, std::clamp((hl - 2200.0f) / 1200.0f, 0.0f, 1.0f));
    color = mix(pal.base[c], rock, rho);
    // The lower bound keeps pow defined should rounding make the cosine negative. The snow line is
    // 3700 m at the equator, about 985 m at 60 degrees and -500 m at the poles, where even
    // sea-level land is fully white.
    const double cos_lat = std::max(std::cos(ctx.latitude), 0.0);
    const auto snow_line = static_cast<float>(std::pow(cos_lat, 1.5) * 4200.0 - 500.0);
    color = mix(color, pal.snow, std::clamp((hl - snow_line) / 300.0f, 0.0f, 1.0f));
    if (c == 7) {
      color = scale(color, 1.0f + 0.13f * ctx.level_factor * ctx.noise_b);
      const float e = std::clamp((ctx.noise_p - 0.25f) / 0.35f, 0.0f, 1.0f);
      // Returns early so that this class gets its own 0.13 brightness noise instead of the 0.08
      // below. The patch tint is mixed in afterwards and is not brightened.
      return mix(color, pal.patch, 0.5f * e * ctx.level_factor);
    }
  }
  return scale(color, 1.0f + 0.08f * ctx.level_factor * ctx.noise_b);
}

// Blends the factors, not the classes, because class numbers have no meaningful average. The table
// is called once per corner.
float blend_class_factor(const BlendContext& ctx, float (*table)(std::uint8_t)) {
  const auto& cls = ctx.tile->classes;
  const float t00 = table(cls[sample_index(ctx.a0, ctx.b0)]);
  const float t10 = table(cls[sample_index(ctx.a0 + 1, ctx.b0)]);
  const float t01 = table(cls[sample_index(ctx.a0, ctx.b0 + 1)]);
  const float t11 = table(cls[sample_index(ctx.a0 + 1, ctx.b0 + 1)]);
  return ((1.0f - ctx.fx) * t00 + ctx.fx * t10) * (1.0f - ctx.fy) + ((1.0f - ctx.fx) * t01 + ctx.fx * t11) * ctx.fy;
}

GroundCover vertex_ground_cover(const SourceTile& tile, const VertexColorInput& in) {
  const auto nb = static_cast<float>(core::value_noise(0x7e44a1176, in.face, in.gx, in.gy, 9));
  const auto np = static_cast<float>(core::value_noise(0x7e4451e1c, in.face, in.gx, in.gy, 26));
  const int a0 = static_cast<int>(std::clamp(std::floor(in.jx), 0.0, 64.0));
  const int b0 = static_cast<int>(std::clamp(std::floor(in.jy), 0.0, 64.0));
  // Clamping the fraction covers look-up points jittered off the tile: jx = -0.5 gives column 0
  // with weight 0, and jx = 65 gives column 64 on both sides.
  const auto fx = static_cast<float>(std::clamp(in.jx - a0, 0.0, 1.0));
  const auto fy = static_cast<float>(std::clamp(in.jy - b0, 0.0, 1.0));
  const SampleContext sc{&tile, in.height, in.shore, in.latitude, in.slope, nb, np, in.level_factor};
  const Rgba c00 = terrain_sample_color(sc, a0, b0);
  const Rgba c10 = terrain_sample_color(sc, a0 + 1, b0);
  const Rgba c01 = terrain_sample_color(sc, a0, b0 + 1);
  const Rgba c11 = terrain_sample_color(sc, a0 + 1, b0 + 1);
  GroundCover out;
  for (int k = 0; k < 4; ++k) {
    out.color[k] = ((1.0f - fx) * c00[k] + fx * c10[k]) * (1.0f - fy) + ((1.0f - fx) * c01[k] + fx * c11[k]) * fy;
  }
  // River banks.
  const float w = std::clamp(in.river_mask, 0.0f, 1.0f);
  const auto nr = static_cast<float>(core::value_noise(0x7e44a6ed7, in.face, in.gx, in.gy, 4));
  // Noise moves the bank's edge so it does not follow the mask exactly. With w = 0.5 and nr = 0.5
  // the ramp is at 0.5 and beta is 0.45; the cap of 0.9 keeps some ground colour.
  const float beta = 0.9f * smooth(((nr - 0.5f) * 0.5f + w - 0.18f) / 0.64f);
  if (beta > 0.0f) {
    const float e = std::clamp((w - 0.3f) / 0.65f, 0.0f, 1.0f);
    // The tint darkens toward the river's middle, down to 62 percent at w = 0.95.
    const Rgba tint = scale(palette().bank, (1.0f + 0.1f * nb) * (1.0f - 0.38f * smooth(e)));
    for (int k = 0; k < 3; ++k) out.color[k] = out.color[k] * (1.0f - beta) + tint[k] * beta;
  }
  const BlendContext bc{&tile, a0, b0, fx, fy};
  float g = 0.0f, f = 0.0f;
  // Below sea level both class weights stay 0, and what remains is the bank's share of bare
  // ground.
  if (in.height >= 0.0f) {
    // Grass fades out between slopes 0.35 and 0.7 and between 1400 and 2300 m; a slope of 0.525
    // halves it.
    g = blend_class_factor(bc, grass_factor) * (1.0f - smooth((in.slope - 0.35f) / 0.35f)) *
        (1.0f - smooth((std::max(in.height, 0.0f) - 1400.0f) / 900.0f));
    f = blend_class_factor(bc, bare_factor);
  }
  // Banks trade grass for bare ground: at beta 0.9, a tenth of the grass is left and 0.45 is added
  // to bare.
  out.grass = std::clamp((1.0f - std::max(beta, 0.0f)) * g, 0.0f, 1.0f);
  out.bare = std::clamp(0.5f * std::max(beta, 0.0f) + f, 0.0f, 1.0f);
  return out;
}

}  // namespace quarn::plugins::planet
