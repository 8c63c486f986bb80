#pragma once
// Particle effects simulated and drawn on the GPU: each effect instance keeps
// its particles in a ring of `capacity` slots; a frame spawns some into the
// ring, moves the living ones and draws them as camera-facing billboards.
//
// At birth a particle sits at a uniform point of the ball of `spawn_radius`
// around the emitter, with a lifetime uniform in [min, max] x `lifetime` and a
// velocity by `velocity`: Rising, (0, speed, 0) + (x, 0.3 y, z) * spread, or
// Burst, (x, y, z) * speed, with x, y, z uniform in [-1, 1). Each frame:
// velocity += acceleration * dt, velocity *= 1 - drag * dt, position +=
// velocity * dt. Its colour is `gradient` over its relative age (evenly spaced
// keys), its size goes linearly from size_start to size_end, and the texture
// modulates the colour. Particles live in world space: once born they do not
// follow the emitter.

#include <cstdint>
#include <vector>

#include <glm/glm.hpp>

#include "quarn/engine/render/handles.hpp"

namespace quarn::engine::render {

inline constexpr std::uint32_t kMaxParticleCapacity = 65536;
inline constexpr std::size_t kMaxGradientKeys = 6;

struct ParticleEffectDesc {
  enum class Velocity : std::uint8_t { Rising, Burst };
  std::uint32_t capacity = 2048;
  float rate = 30.0f;  // particles per second
  float lifetime = 1.0f;
  float lifetime_min = 0.85f;  // factors of `lifetime`
  float lifetime_max = 1.2f;
  float spawn_radius = 0.06f;
  Velocity velocity = Velocity::Rising;
  float speed = 1.0f;
  float spread = 0.0f;
  glm::vec3 acceleration{0.0f};
  float drag = 0.0f;
  float size_start = 0.1f;
  float size_end = 0.1f;
  std::vector<glm::vec4> gradient{glm::vec4(1.0f)};  // linear RGBA, 1 to kMaxGradientKeys keys
};

// One effect instance in one frame.
struct ParticleDraw {
  std::uint64_t instance = 0;  // stable while the instance lives; a new id starts an empty ring
  ParticleEffectDesc effect;
  glm::dvec3 emitter{0.0};     // world position
  glm::dvec3 origin{0.0};      // the world position the scene is drawn around (the camera's)
  std::uint64_t born = 0;      // particles born before this frame
  std::uint32_t spawn = 0;     // born this frame
  float dt = 0.0f;
  ImageId texture;             // none: plain white
};

}  // namespace quarn::engine::render
