#pragma once
// The five particle looks shared by the GPU effects ("h:smoke" ...) and the
// processor's particles ("smoke" ...): speeds, spreads, lifetimes, forces,
// sizes and colour gradients, and the soft round texture of the billboards.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include <glm/vec4.hpp>

#include "quarn/engine/image.hpp"

namespace quarn::plugins::composite {

enum class ParticleKind : std::size_t { Smoke = 0, Fire = 1, Sparks = 2, Steam = 3, Dust = 4 };
inline constexpr std::size_t kParticleKindCount = 5;

struct ParticlePreset {
  std::string_view name;  // the processor's effect name; the GPU one is "h:" + name
  float rate;             // per second (GPU effects)
  float upward;           // U
  float spread;           // W (sparks burst with U in every direction)
  float lifetime;         // L, seconds
  float accel;            // A, vertical
  float drag;             // D
  float size_start;       // S0
  float size_end;         // S1
  std::array<glm::vec4, 4> keys;
  std::size_t key_count;
};

const std::array<ParticlePreset, kParticleKindCount>& particle_presets();
const ParticlePreset& preset_of(ParticleKind kind);
// "fire", "sparks", "steam", "dust" by exact name; everything else smoke.
ParticleKind particle_kind_of(std::string_view effect);

// The gradient's colour at relative age t in [0, 1], keys evenly spaced.
glm::vec4 gradient_at(const ParticlePreset& p, float t);

// 64 x 64 white sRGB pixels whose alpha falls from the centre to 0 at the rim.
engine::Image soft_particle_texture();

}  // namespace quarn::plugins::composite
