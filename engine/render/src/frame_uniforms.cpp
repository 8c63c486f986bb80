/*
 * Turns the scene and camera into the uniform data that shaders read. frame_lights() packs the
 * lights, hands out point shadow slots and fits one light matrix per cascade, while view_uniform()
 * builds the camera matrices and carries the previous frame's matrix forward. shadow_maps_used()
 * answers through the same selection helpers as frame_lights(), so the maps that get allocated
 * match the lights that get drawn; a change to the selection belongs in those helpers.
 */
#include "frame_uniforms.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <variant>

#include <glm/gtc/matrix_transform.hpp>

namespace quarn::engine::render {

namespace {

struct CascadeFit {
  glm::mat4 view_proj{1.0f};
  // World size of one shadow map texel in this cascade.
  float texel = 0.0f;
};

// An orthographic light view around the bounding sphere of one slice of the
// camera frustum, snapped to whole texels so shadows do not shimmer as the
// camera moves.
CascadeFit fit_cascade(const Camera& cam, float aspect, float near, float far, glm::vec3 light_dir,
                       std::uint32_t map_size, float back) {
  // Half the view's height at distance d.
  auto half_height = [&](float d) {
    // For a perspective camera the height grows with distance: a 90 degree field of view gives 10
    // at distance 10. An orthographic camera has the same height everywhere.
    if (const auto* p = std::get_if<Perspective>(&cam.projection)) return d * std::tan(0.5f * p->fov_y);
    return 0.5f * std::get<Orthographic>(cam.projection).height;
  };
  std::array<glm::vec3, 8> corners;
  std::size_t k = 0;
  for (float d : {near, far}) {
    float hh = half_height(d), hw = hh * aspect;
    for (float sx : {-1.0f, 1.0f}) {
      // The camera looks down negative z in view space, hence -d.
      for (float sy : {-1.0f, 1.0f}) corners[k++] = glm::vec3(cam.world_from_view * glm::vec4(sx * hw, sy * hh, -d, 1));
    }
  }
  glm::vec3 center(0.0f);
  for (const auto& c : corners) center += c;
  center /= 8.0f;
  float radius = 0.0f;
  for (const auto& c : corners) radius = std::max(radius, glm::length(c - center));
  // Turning the camera leaves the sphere's size alone except for rounding noise. Rounding up to
  // sixteenths hides that noise, so the texel size stays steady: 10.01 becomes 10.0625.
  radius = std::ceil(radius * 16.0f) / 16.0f;
  // lookAt breaks down when up is parallel to the view direction, so a nearly vertical light takes
  // z as up.
  glm::vec3 up = std::abs(light_dir.y) > 0.99f ? glm::vec3(0, 0, 1) : glm::vec3(0, 1, 0);
  glm::mat4 rot = glm::lookAt(glm::vec3(0.0f), light_dir, up);
  glm::vec3 c = glm::vec3(rot * glm::vec4(center, 1.0f));
  // A radius of 16 on a 2048 map gives texels of 0.015625. The centre then moves only in whole
  // steps of that size across the map; depth needs no snapping.
  float texel = 2.0f * radius / float(map_size);
  c.x = std::floor(c.x / texel) * texel;
  c.y = std::floor(c.y / texel) * texel;
  // The eye sits radius + back from the centre towards the light, so casters in front of the slice
  // are still drawn. With radius 16 and back 100, depth runs from 0 to 132 and the sphere fills
  // 100 to 132.
  glm::mat4 view = glm::translate(glm::mat4(1.0f), -glm::vec3(c.x, c.y, c.z + radius + back)) * rot;
  glm::mat4 proj = glm::orthoRH_ZO(-radius, radius, -radius, radius, 0.0f, 2.0f * radius + back);
  return {proj * view, texel};
}

// Normalizing a zero vector would give NaN, so a light without a direction points straight down.
glm::vec3 direction_or_down(glm::vec3 d) { return glm::length(d) > 0.0f ? glm::normalize(d) : glm::vec3(0, -1, 0); }

// The lights a frame draws: the first four directional lights, the first
// kMaxPointLights point lights.
std::uint32_t directional_drawn(const Scene& scene) {
  return static_cast<std::uint32_t>(std::min<std::size_t>(scene.directional_lights.size(), 4));
}
std::uint32_t points_drawn(const Scene& scene) {
  return static_cast<std::uint32_t>(std::min<std::size_t>(scene.point_lights.size(), kMaxPointLights));
}

// The directional light whose cascades are drawn: the first drawn that casts shadows.
int shadowed_sun(const Scene& scene) {
  // Looks only at lights that are drawn: if just the fifth one casts shadows, the result is -1.
  // The index is valid in the scene's list and in the uniform array, which keep the same order.
  for (std::uint32_t i = 0; i < directional_drawn(scene); ++i) {
    if (scene.directional_lights[i].shadows) return static_cast<int>(i);
  }
  return -1;
}

bool point_shadows_drawn(const Scene& scene) {
  for (std::uint32_t i = 0; i < points_drawn(scene); ++i) {
    if (scene.point_lights[i].shadows) return true;
  }
  return false;
}

}  // namespace

ShadowMapsUsed shadow_maps_used(const Scene& scene) { return {shadowed_sun(scene) >= 0, point_shadows_drawn(scene)}; }

FrameLights frame_lights(const Scene& scene, float aspect, std::uint32_t shadow_map_size) {
  FrameLights out;
  gpu::LightsUniform& lights = out.uniform;
  lights.ambient = glm::vec4(scene.ambient.color * scene.ambient.brightness, 0.0f);
  const std::uint32_t n_dir = directional_drawn(scene);
  for (std::uint32_t i = 0; i < n_dir; ++i) {
    const DirectionalLight& l = scene.directional_lights[i];
    // Negated, so the stored vector points towards the light.
    lights.directional[i] = {glm::vec4(-direction_or_down(l.direction), 0.0f),
                             glm::vec4(l.color * l.illuminance, 0.0f)};
  }
  const int sun_index = shadowed_sun(scene);
  const DirectionalLight* sun = sun_index < 0 ? nullptr : &scene.directional_lights[static_cast<std::size_t>(sun_index)];
  const std::uint32_t n_point = points_drawn(scene);
  const bool point_shadows = point_shadows_drawn(scene);
  std::uint32_t point_shadow_slots = 0;
  for (std::uint32_t i = 0; i < n_point; ++i) {
    const PointLight& p = scene.point_lights[i];
    const std::uint32_t slot = point_shadow_slots;
    // Slots go only to lights that cast shadows: if lights 0 and 2 do, they get slots 0 and 1 and
    // light 1 stores -1. Once the slots run out, further lights still shine but store -1 as well.
    bool shadowed = p.shadows && slot < kMaxPointShadows;
    // Lumens to candela for an isotropic source.
    lights.points[i] = {glm::vec4(p.position, p.range),
                        glm::vec4(p.color * (p.intensity / (4.0f * 3.14159265f)), shadowed ? float(slot) : -1.0f)};
    if (!shadowed) continue;
    ++point_shadow_slots;
    lights.point_shadow_params[slot] = {p.shadow_depth_bias, p.shadow_normal_bias, float(kPointShadowSize), 0.0f};
    // Six 90-degree views, in the face order the shaders pick by the major axis.
    const glm::vec3 dirs[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    // The two faces along y need z as up, because y would be parallel to their view direction.
    const glm::vec3 ups[6] = {{0, 1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}, {0, 1, 0}, {0, 1, 0}};
    // The near plane is kept above zero, which a perspective matrix requires, and the far plane
    // beyond it when the range is short: near 0.1 with range 0.05 gives far 0.2.
    glm::mat4 proj = glm::perspectiveRH_ZO(glm::radians(90.0f), 1.0f, std::max(p.shadow_near, 1e-4f),
                                           std::max(p.range, p.shadow_near * 2.0f));
    for (std::uint32_t face = 0; face < 6; ++face) {
      // Six matrices in a row per slot, so slot 2, face 3 is entry 15.
      lights.point_view_proj[slot * 6 + face] = proj * glm::lookAt(p.position, p.position + dirs[face], ups[face]);
    }
  }
  out.point_shadow_views = point_shadow_slots * 6;
  if (sun) {
    auto bounds = cascade_bounds(sun->cascades);
    out.cascades = static_cast<std::uint32_t>(bounds.size());
    for (std::size_t c = 0; c < bounds.size(); ++c) {
      // The light's maximum shadow distance also serves as the depth reach towards the light.
      CascadeFit fit = fit_cascade(scene.camera, aspect, bounds[c].near, bounds[c].far,
                                   direction_or_down(sun->direction), shadow_map_size, sun->cascades.max_distance);
      lights.cascade_view_proj[c] = fit.view_proj;
      lights.cascade_far[static_cast<glm::length_t>(c)] = bounds[c].far;
      lights.cascade_texel[static_cast<glm::length_t>(c)] = fit.texel;
    }
    lights.shadow_params = {sun->depth_bias, sun->normal_bias, float(sun_index), float(shadow_map_size)};
  } else {
    // An index of -1 says that no directional light has cascades.
    lights.shadow_params = {0.0f, 0.0f, -1.0f, float(shadow_map_size)};
  }
  lights.counts = {n_dir, n_point, out.cascades, scene.shadow_filter == ShadowFilter::Gaussian ? 1u : 0u};
  out.shadows = sun != nullptr || point_shadows;
  // Point lights may sit anywhere in the scene: their casters are not limited by distance.
  out.shadow_distance = point_shadows ? std::numeric_limits<float>::max() : sun ? sun->cascades.max_distance : 0.0f;
  return out;
}

gpu::ViewUniform view_uniform(const Camera& cam, glm::uvec2 size, std::optional<glm::vec2> jitter,
                              glm::mat4& prev_view_proj, glm::dvec3 origin, float time) {
  // Both sides of the size must be above zero, here and in the divisions below.
  const float aspect = float(size.x) / float(size.y);
  gpu::ViewUniform view{};
  view.view = cam.view_matrix();
  view.proj = cam.projection_matrix(aspect);
  // Kept free of jitter for the inverse and for the next frame's history, so that the sub-pixel
  // shift does not look like camera motion.
  const glm::mat4 steady_view_proj = view.proj * view.view;
  if (jitter) {
    // Jitter is in pixels and clip space is 2 wide, so half a pixel at width 1920 becomes about
    // 0.00052. Multiplying from the left scales the shift by w, so it is equal at every depth
    // after the divide.
    view.proj = glm::translate(glm::mat4(1.0f), glm::vec3(2.0f * jitter->x / float(size.x),
                                                          2.0f * jitter->y / float(size.y), 0.0f)) *
                view.proj;
  }
  view.view_proj = view.proj * view.view;
  view.inv_view_proj = glm::inverse(steady_view_proj);
  // Unlike inv_view_proj, this inverts the jittered projection.
  view.inv_proj = glm::inverse(view.proj);
  // The old matrix must be read before the next line replaces it.
  view.prev_view_proj = prev_view_proj;
  prev_view_proj = steady_view_proj;
  view.camera_position = glm::vec4(cam.position(), cam.exposure());
  view.viewport = {float(size.x), float(size.y), 1.0f / float(size.x), 1.0f / float(size.y)};
  view.fog_color = cam.fog.color;
  view.fog_params = {cam.fog.start, cam.fog.end, cam.fog.enabled ? 1.0f : 0.0f, time};
  view.world_origin = glm::vec4(glm::vec3(origin), 0.0f);
  return view;
}

}  // namespace quarn::engine::render
