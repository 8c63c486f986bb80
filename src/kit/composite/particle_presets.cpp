/*
 * Holds the fixed table of particle looks and answers what is asked of it: an effect name resolves
 * to a kind, the kind indexes a preset, and the preset's keys give the colour at a relative age.
 * It also computes the billboard texture pixel by pixel.
 */
#include "kit/composite/particle_presets.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace quarn::plugins::composite {

const std::array<ParticlePreset, kParticleKindCount>& particle_presets() {
  using V = glm::vec4;
  // The rows must stay in the order of the enum values, since preset_of uses the kind as an index.
  static const std::array<ParticlePreset, kParticleKindCount> presets{{
      {"smoke", 30, 0.7f, 0.22f, 2.4f, 0.0f, 0.4f, 0.08f, 0.55f,
       {V(0.75f, 0.77f, 0.8f, 0.34f), V(0.6f, 0.62f, 0.65f, 0.22f), V(0.5f, 0.5f, 0.52f, 0.0f), V(0)}, 3},
      {"fire", 60, 1.4f, 0.14f, 0.7f, 0.6f, 0.0f, 0.2f, 0.05f,
       {V(1, 0.92f, 0.35f, 0.95f), V(1, 0.55f, 0.12f, 0.85f), V(0.8f, 0.16f, 0.05f, 0.5f), V(0.15f, 0.04f, 0.03f, 0)},
       4},
      {"sparks", 80, 1.8f, 1.8f, 0.6f, -4.0f, 0.0f, 0.05f, 0.02f,
       {V(1, 0.95f, 0.6f, 1), V(1, 0.7f, 0.2f, 0.9f), V(0.8f, 0.3f, 0.05f, 0), V(0)}, 3},
      {"steam", 25, 1.1f, 0.3f, 1.8f, 0.06f, 0.3f, 0.08f, 0.5f,
       {V(0.96f, 0.97f, 0.99f, 0.4f), V(0.9f, 0.92f, 0.95f, 0.22f), V(0.85f, 0.87f, 0.9f, 0), V(0)}, 3},
      {"dust", 20, 0.18f, 0.6f, 1.5f, -0.15f, 0.5f, 0.1f, 0.42f,
       {V(0.78f, 0.68f, 0.52f, 0.5f), V(0.72f, 0.62f, 0.47f, 0.28f), V(0.66f, 0.56f, 0.42f, 0), V(0)}, 3},
  }};
  return presets;
}

const ParticlePreset& preset_of(ParticleKind kind) { return particle_presets()[static_cast<std::size_t>(kind)]; }

ParticleKind particle_kind_of(std::string_view effect) {
  if (effect == "fire") return ParticleKind::Fire;
  if (effect == "sparks") return ParticleKind::Sparks;
  if (effect == "steam") return ParticleKind::Steam;
  if (effect == "dust") return ParticleKind::Dust;
  return ParticleKind::Smoke;
}

glm::vec4 gradient_at(const ParticlePreset& p, float t) {
  const std::size_t n = p.key_count;
  const float x = std::clamp(t, 0.0f, 1.0f) * static_cast<float>(n - 1);
  // Capping the index at n - 2 keeps keys[o + 1] valid at t = 1; it needs at least two keys. With
  // fire's 4 keys, t = 0.5 gives x = 1.5, o = 1 and f = 0.5, halfway between the second and third
  // key.
  const std::size_t o = std::min(static_cast<std::size_t>(std::floor(x)), n - 2);
  const float f = x - static_cast<float>(o);
  return p.keys[o] + f * (p.keys[o + 1] - p.keys[o]);
}

engine::Image soft_particle_texture() {
  constexpr std::uint32_t kSide = 64;
  std::vector<std::uint8_t> rgba(kSide * kSide * 4);
  for (std::uint32_t y = 0; y < kSide; ++y) {
    for (std::uint32_t x = 0; x < kSide; ++x) {
      const float dx = (static_cast<float>(x) - 31.5f) / 31.5f;
      const float dy = (static_cast<float>(y) - 31.5f) / 31.5f;
      // Corners lie farther than 1 from the centre, so without the clamp pow would get a negative
      // base. At (31, 31) a is about 0.9776, which gives an alpha of 245.9, stored as 245.
      const float a = std::clamp(1.0f - std::sqrt(dx * dx + dy * dy), 0.0f, 1.0f);
      const float alpha = std::clamp(std::pow(a, 1.6f) * 255.0f, 0.0f, 255.0f);
      std::uint8_t* px = &rgba[(y * kSide + x) * 4];
      px[0] = px[1] = px[2] = 255;
      px[3] = static_cast<std::uint8_t>(alpha);
    }
  }
  return *engine::Image::from_rgba8(kSide, kSide, std::move(rgba));
}

}  // namespace quarn::plugins::composite
