#pragma once
// Cameras: perspective with reversed depth (1 at the near plane, 0 at an
// infinite far plane) or orthographic; NDC y points up. Viewport coordinates
// are pixels from the top-left corner.

#include <array>
#include <cstdint>
#include <optional>
#include <variant>

#include <glm/glm.hpp>

namespace quarn::engine::render {

struct Perspective {
  float fov_y = 0.7853982f;  // radians
  float near = 0.1f;
};

struct Orthographic {
  float height = 10.0f;  // world units across the viewport's height
  float near = -1000.0f;
  float far = 1000.0f;
};

struct Fog {
  bool enabled = false;
  glm::vec4 color{0.5f, 0.6f, 0.7f, 1.0f};  // linear; alpha scales the fog
  float start = 100.0f;
  float end = 1000.0f;
};

// How the bloom chain meets the image: energy-conserving takes from the image
// what the glow adds; additive only adds.
enum class BloomComposite : std::uint8_t { EnergyConserving, Additive };

// Bloom: a chain of ever smaller blurred copies of the bright parts, folded
// back from the smallest up. Each level is weighed by `bloom_level_weight`.
struct BloomSettings {
  float intensity = 0.15f;
  float low_frequency_boost = 0.7f;             // extra weight of the widest (smallest) levels
  float low_frequency_boost_curvature = 0.95f;  // 0..1: how sharply the boost stays on the widest levels
  float high_pass_frequency = 1.0f;             // 0..1: the share of the levels that count fully
  float threshold = 0.0f;                       // prefilter: HDR luminance where bloom starts
  float threshold_softness = 0.0f;              // 0 hard knee .. 1 soft
  BloomComposite composite = BloomComposite::EnergyConserving;
  std::uint32_t max_mip_dimension = 512;
  glm::vec2 scale{1.0f, 1.0f};  // stretch of the glow along x and y
};

// The weight with which bloom level `mip` (0 the largest) of a chain whose
// smallest level is `last_mip` is blended into the level above it (level 0:
// into the image).
float bloom_level_weight(const BloomSettings& settings, std::uint32_t mip, std::uint32_t last_mip);

struct FxaaSettings {
  float edge_threshold = 0.125f;
  float edge_threshold_min = 0.0312f;
};

// Screen-space ambient occlusion, applied to the lit HDR image.
struct SsaoSettings {
  std::uint32_t samples = 16;
  float radius = 0.5f;      // world units around each point
  float intensity = 1.0f;
  float thickness = 0.6f;   // occluders this far in front of a sample stop counting
  // Sample counts for the quality levels low, medium, high, ultra (1-4).
  static SsaoSettings for_level(int level) {
    SsaoSettings s;
    const std::uint32_t counts[4] = {8, 16, 24, 32};
    s.samples = counts[level < 1 ? 0 : level > 4 ? 3 : level - 1];
    return s;
  }
};

// Temporal anti-aliasing: the projection is jittered by a fraction of a pixel
// each frame and the frames are blended. The history restarts when TAA is
// switched on, on resize, and for a frame drawn with `reset_history` set (the
// render plugin clears the flag on the camera once that frame is drawn).
struct TaaSettings {
  float current_weight = 0.1f;
  bool reset_history = false;
};

struct Ray {
  glm::vec3 origin{0.0f};
  glm::vec3 direction{0.0f, 0.0f, -1.0f};  // unit length
};

struct Camera {
  glm::mat4 world_from_view{1.0f};  // the camera's transform; it looks along its local -Z
  std::variant<Perspective, Orthographic> projection = Perspective{};
  glm::vec4 clear_color{0.0f, 0.0f, 0.0f, 1.0f};  // linear
  bool hdr = true;            // post-process passes and bloom need it
  float exposure_ev100 = 9.7f;
  std::optional<BloomSettings> bloom;
  std::optional<FxaaSettings> fxaa;  // after tone mapping and its passes
  std::optional<SsaoSettings> ssao;  // on the lit image, before the post-process passes
  std::optional<TaaSettings> taa;    // after ambient occlusion, before the post-process passes
  Fog fog;

  glm::mat4 projection_matrix(float aspect) const;
  glm::mat4 view_matrix() const { return glm::inverse(world_from_view); }
  glm::vec3 position() const { return glm::vec3(world_from_view[3]); }
  // Multiplier from scene light units (lux) to the HDR image.
  float exposure() const;
};

glm::mat4 reversed_infinite_perspective(float fov_y, float aspect, float near);

// The linear clear colour whose tone-mapped image is `display` (linear RGB of
// the displayed colour, each in 0…1; alpha kept): what a camera clears to for a
// background that shows as a given colour.
glm::vec4 clear_for_display(glm::vec4 display);

// The ray through a viewport point (pixels from the top-left); nothing when the
// viewport is empty or the matrices are degenerate.
std::optional<Ray> viewport_to_world(const Camera& camera, glm::vec2 viewport_size, glm::vec2 point);
// The viewport point of a world position; nothing when it lies behind the camera.
std::optional<glm::vec2> world_to_viewport(const Camera& camera, glm::vec2 viewport_size, glm::vec3 world);

// Unit planes (xyz normal pointing inside, w offset) of a view-projection
// matrix with reversed depth; there is no far plane (it is at infinity for
// perspective cameras, and orthographic ones keep a generous range).
struct Frustum {
  std::array<glm::vec4, 5> planes;
};
Frustum frustum_from(const glm::mat4& view_proj);

}  // namespace quarn::engine::render
