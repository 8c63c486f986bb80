#pragma once
// The frame's uniforms from its scene: the view (camera, jitter, fog) and the
// lights with the light views of the shadow maps. Pure CPU work.

#include <cstdint>
#include <optional>

#include <glm/glm.hpp>

#include "gpu_layouts.hpp"
#include "quarn/engine/render/scene.hpp"

namespace quarn::engine::render {

// Point-light shadow faces are this many texels square.
inline constexpr std::uint32_t kPointShadowSize = 512;

struct FrameLights {
  gpu::LightsUniform uniform{};
  std::uint32_t cascades = 0;            // layers of the directional shadow map drawn this frame
  std::uint32_t point_shadow_views = 0;  // layers of the point-light shadow map drawn, six per light
  bool shadows = false;                  // any light casts shadows
  float shadow_distance = 0.0f;          // casters farther than this from the camera cast none
};

FrameLights frame_lights(const Scene& scene, float aspect, std::uint32_t shadow_map_size);

// The shadow maps a view of `scene` draws and samples (those whose layers
// frame_lights gives): the cascades of its shadowed directional light, the
// faces of its shadowed point lights.
struct ShadowMapsUsed {
  bool cascades = false;
  bool points = false;
};
ShadowMapsUsed shadow_maps_used(const Scene& scene);

// Which material pipelines a view with these lights draws with (see kLightVariants).
inline std::uint32_t light_variant(const FrameLights& lights) {
  return (lights.cascades > 0 ? 1u : 0u) | (lights.point_shadow_views > 0 ? 2u : 0u) |
         (lights.uniform.counts.x > 1 ? 4u : 0u) | (lights.uniform.counts.y > 0 ? 8u : 0u);
}

// `jitter`: the projection's sub-pixel offset, in pixels (temporal anti-aliasing).
// `prev_view_proj` holds the last frame's view-projection without jitter, and
// is left holding this frame's.
// `origin` and `time` are the scene's (see Scene).
gpu::ViewUniform view_uniform(const Camera& camera, glm::uvec2 size, std::optional<glm::vec2> jitter,
                              glm::mat4& prev_view_proj, glm::dvec3 origin = glm::dvec3(0.0), float time = 0.0f);

}  // namespace quarn::engine::render
