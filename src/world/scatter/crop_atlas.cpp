/*
 * Draws the growth stages of a crop as a column of grey cells with alpha, and keeps one image
 * handle per kind name. For each stage the blades are laid out first from hashed numbers; then
 * every pixel takes its shade and alpha from the blade that covers it best. A kind with its own
 * texture is loaded through the asset server instead of drawn.
 */
#include "world/scatter/crop_atlas.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include <fmt/format.h>

namespace quarn::plugins::scatter {

namespace {

struct Blade {
  float x, height, lean, width, brightness;
  std::uint8_t head;
};

}  // namespace

engine::Image generate_crop_atlas(const CropKind& kind) {
  // Zero stages or blades count as one, since the image height and the divisions below need at
  // least one.
  const std::uint32_t stages = std::max(kind.stages, 1u);
  const std::uint32_t f = std::max(kind.blades, 1u);
  const float spread = kind.blades < 4 ? 0.52f : 0.48f;
  const float widen = kind.blades < 4 ? 1.6f : 1.0f;
  std::vector<std::uint8_t> px(std::size_t(kCropCellWidth) * kCropCellHeight * stages * 4, 0);
  for (std::uint32_t s = 0; s < stages; ++s) {
    // Four stages give g = 0, 1/3, 2/3, 1 and G from 0.3 to 1. A single stage is drawn full-grown,
    // which also avoids dividing by zero.
    const float g = stages == 1 ? 1.0f : float(s) / float(stages - 1);
    const float G = 0.3f + 0.7f * g;
    const bool heads = g > 0.99f;
    std::vector<Blade> blades;
    for (std::uint32_t b = 0; b < f; ++b) {
      // The factors give each stage, blade and k its own hash input for up to 32 blades: k stays
      // below 31, and 31 * 31 + 5 = 966 is below 977.
      auto u = [&](std::uint64_t k) { return static_cast<float>(scatter_hash(977ull * s + 31ull * b + k)); };
      // Blades are spaced evenly about the middle before the hashed shift: two blades with spread
      // 0.52 start at 0.37 and 0.63.
      blades.push_back({0.5f - 0.5f * spread + spread * (float(b) + 0.5f) / float(f) + (u(1) - 0.5f) * 0.06f,
                        G * (0.72f + 0.28f * u(2)), 2.0f * (u(3) - 0.5f) * kind.lean, widen * (0.03f + 0.022f * u(4)),
                        0.62f + 0.38f * u(5), heads ? kind.head : std::uint8_t{0}});
    }
    for (std::uint32_t r = 0; r < kCropCellHeight; ++r) {
      // Rows run downwards, so v is the height above the cell's bottom.
      const float v = 1.0f - (float(r) + 0.5f) / float(kCropCellHeight);
      const float row_shade = std::clamp(v / std::max(G, 0.001f), 0.0f, 1.0f) * 0.45f + 0.55f;
      for (std::uint32_t c = 0; c < kCropCellWidth; ++c) {
        const float u = (float(c) + 0.5f) / float(kCropCellWidth);
        float best = 0.0f, best_shade = 0.0f;
        bool covered = false;
        for (const Blade& bl : blades) {
          if (v > bl.height) continue;
          const float t = std::clamp(v / std::max(bl.height, 0.001f), 0.0f, 1.0f);
          // The square keeps the foot in place and bends mostly the upper part; the half-width
          // shrinks to 45 % at the tip.
          float cx = bl.x + bl.lean * t * t;
          float hw = (1.0f - 0.55f * t) * bl.width;
          float F = 0.0f;
          if (bl.head == 1 && t > 0.66f) {
            const float a = std::clamp((t - 0.66f) / 0.34f, 0.0f, 1.0f);
            // The sine arch is widest halfway up the head: at t = 0.83, a is 0.5 and 1.5 blade
            // widths are added. A non-zero F also turns on the stripes below.
            hw += std::pow(std::sin(a * 3.14159265f), 0.7f) * 1.5f * bl.width;
            F = 110.0f;
          } else if (bl.head == 2) {
            if (t >= 0.45f && t < 0.78f) {
              const float a = std::clamp((t - 0.45f) / 0.33f, 0.0f, 1.0f);
              hw += std::pow(std::sin(a * 3.14159265f), 0.55f) * 1.5f * bl.width;
              F = 130.0f;
            } else if (t > 0.86f) {
              hw = 0.55f * bl.width;
            }
          } else if (bl.head == 3 && t > 0.78f) {
            const float a = std::clamp((t - 0.78f) / 0.22f, 0.0f, 1.0f);
            // The head hangs to the side the blade leans to, by up to 0.16 of the cell; an upright
            // blade's head stays straight.
            cx += (bl.lean > 0.0f ? 1.0f : bl.lean < 0.0f ? -1.0f : 0.0f) * a * a * 0.16f;
            hw = (1.0f - 0.3f * a) * bl.width + 1.5f * bl.width * a;
            F = 150.0f;
          }
          const float d = std::abs(u - cx);
          if (d > hw) continue;
          const float softness = std::max(0.35f * hw, 0.0001f);
          float shade = bl.brightness;
          if (F > 0.0f) shade *= (std::sin(F * v) * 0.5f + 0.5f) * 0.18f + 0.82f;
          // Full coverage up to 65 % of the half-width, then a linear fade to 0 at the edge.
          const float coverage = std::clamp((hw - d) / softness, 0.0f, 1.0f);
          // Shade and coverage are taken from the same blade; on a tie the earlier blade stays.
          if (!covered || coverage > best) {
            best = coverage;
            best_shade = shade;
            covered = true;
          }
        }
        // Uncovered pixels keep the zeros of px and are fully transparent.
        if (!covered) continue;
        std::uint8_t* o = &px[((std::size_t(s) * kCropCellHeight + r) * kCropCellWidth + c) * 4];
        const auto grey = static_cast<std::uint8_t>(std::clamp(row_shade * best_shade * 255.0f, 0.0f, 255.0f));
        o[0] = o[1] = o[2] = grey;
        o[3] = static_cast<std::uint8_t>(std::clamp(best * 255.0f, 0.0f, 255.0f));
      }
    }
  }
  auto img = engine::Image::from_rgba8(kCropCellWidth, kCropCellHeight * stages, std::move(px));
  img->sampler = engine::SamplerDescriptor::linear();
  return std::move(*img);
}

engine::Handle<engine::Image> crop_atlas(PropAtlases& atlases, const CropKind& kind,
                                         engine::Assets<engine::Image>& images, engine::AssetServer* server) {
  // The name alone is the key, so the first call for a name fixes the image that later calls get.
  const std::string key(kind.name);
  if (auto it = atlases.by_kind.find(key); it != atlases.by_kind.end()) return it->second;
  engine::Handle<engine::Image> h;
  // Without a server even a kind with a texture is drawn here.
  if (kind.texture && server) {
    h = server->load<engine::Image>(fmt::format("{}.png", *kind.texture));
  } else {
    h = images.add(generate_crop_atlas(kind));
  }
  atlases.by_kind.emplace(key, h);
  return h;
}

}  // namespace quarn::plugins::scatter
