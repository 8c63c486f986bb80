#pragma once
// God rays and a lens flare from the sun: a full-screen pass before bloom on
// the 3D camera's HDR image. The processor decides everything about the sun
// for it — where it stands on screen, how strong the rays are, their tint and
// shape — in one 48-byte uniform; the pass is skipped whenever the intensity
// is below 1e-4 (sun hidden by the planet, behind the camera, off screen, or
// the god-rays level at 0 or 1).

#include <cstdint>

#include <glm/glm.hpp>

#include "quarn/engine/app.hpp"

namespace quarn::plugins::sky {

struct AtmosphereFx {
  glm::vec4 sun_screen{0.0f};                        // u, v, intensity, 0
  glm::vec4 ray_tint{1.0f, 0.92f, 0.75f, 0.35f};     // rgb, glow value
  glm::vec4 ray_shape{0.45f, 1.15f, 0.92f, 0.0f};    // shape, 2.2, 0.95, level strength
  bool operator==(const AtmosphereFx&) const = default;
};
static_assert(sizeof(AtmosphereFx) == 48);

// Strength of the god-rays level: 0, 0, 0.5, 0.75, 1.
float god_rays_strength(std::uint8_t level);

// What the rays are computed from in one frame.
struct SunView {
  std::uint8_t god_rays = 0;
  glm::vec3 sun{0.0f, 1.0f, 0.0f};     // unit direction towards the sun
  glm::dvec3 eye{0.0};                 // the camera's planet position
  glm::vec3 forward{0.0f, 0.0f, -1.0f};
  glm::mat4 clip_from_direction{1.0f};  // projection × the camera's inverse rotation
  float elevation = 0.0f;               // of the sun over the point the camera looks at
  float storminess = 0.0f;
  glm::vec3 sun_color{1.0f};
};

// Writes this frame's values (only sun_screen is zeroed when there are no rays).
void update_fx(AtmosphereFx& fx, const SunView& view);

// The edge fade for a screen position.
float edge_fade(float u, float v);

// Fills the camera's AtmosphereFx each frame and runs the pass
// ("shaders/atmosphere_fx.wgsl").
struct PostFxPlugin {
  void build(engine::App& app) const;
};

}  // namespace quarn::plugins::sky
