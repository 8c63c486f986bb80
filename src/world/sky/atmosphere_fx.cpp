/*
 * Computes the sun's screen position, ray intensity, tint and shape on the CPU and feeds them to a
 * full-screen post pass. Each frame update_atmosphere_fx gathers clock, camera, weather and
 * settings into a SunView, and update_fx turns that into the AtmosphereFx component on the camera.
 * run_atmosphere_pass then reads the component, switches the pass on or off and uploads the
 * uniform. The two systems are chained so that the upload uses the values of the same frame.
 */
#include "world/sky/atmosphere_fx.hpp"

#include <algorithm>
#include <cmath>

#include "settings/settings.hpp"
#include "world/camera/orbit_cam_types.hpp"
#include "world/clock/clock_plugin.hpp"
#include "world/sky/sky_light.hpp"
#include "world/weather/weather_types.hpp"
#include "quarn/core/camera_pose.hpp"
#include "quarn/core/log.hpp"
#include "quarn/engine/query.hpp"
#include "quarn/engine/render/render_plugin.hpp"
#include "quarn/engine/transform.hpp"
#include "quarn/engine/window.hpp"

namespace quarn::plugins::sky {

namespace {

// Square of the occluding sphere's radius, about 12703.8, kept squared because the ray test needs
// it in that form.
constexpr double kOcclusionRadius2 = 161385856.0;

// NaN fails the first comparison and comes out as 0.
float clamp01(float x) { return x > 0.0f ? (x < 1.0f ? x : 1.0f) : 0.0f; }

}  // namespace

// Levels above 4 are read as 4, so a large setting cannot index past the table.
float god_rays_strength(std::uint8_t level) {
  static constexpr float kStrength[5] = {0.0f, 0.0f, 0.5f, 0.75f, 1.0f};
  return kStrength[std::min<std::size_t>(level, 4)];
}

// Distance to the nearest screen edge over 0.08: at u = 0.04, v = 0.5 the result is 0.5, and from
// 0.08 inwards it is 1.
float edge_fade(float u, float v) { return clamp01(std::min({u, 1.0f - u, v, 1.0f - v}) / 0.08f); }

void update_fx(AtmosphereFx& fx, const SunView& view) {
  const float k = god_rays_strength(view.god_rays);
  // Tint and shape keep their last values on an early exit, so sun_screen.z alone tells whether
  // there are rays.
  auto none = [&] { fx.sun_screen = glm::vec4(0.0f); };
  if (k == 0.0f) return none();
  const glm::dvec3 s(view.sun);
  // Ray from the eye towards the sun against the planet sphere, in doubles because the squares
  // exceed what a float holds exactly. The near hit is at -beta - sqrt(delta). With the eye at (0,
  // 0, 20000) and the sun along -z, beta is -20000 and the hit lies about 7296 ahead, so the sun
  // is hidden. A sun on the other side gives a negative distance and passes.
  const double beta = glm::dot(view.eye, s);
  const double delta = beta * beta - (glm::dot(view.eye, view.eye) - kOcclusionRadius2);
  if (delta >= 0.0 && -beta - std::sqrt(delta) > 0.5) return none();
  const float phi = glm::dot(glm::normalize(view.forward), view.sun);
  // Written as a negation so that NaN also leaves. The limit 0.08 is the cosine of about 85
  // degrees off the view axis.
  if (!(phi >= 0.08f)) return none();
  // The matrix holds no translation, so a distant point along the sun direction projects to where
  // the sun stands. A zero clip.w yields NaN or infinity, which the next two tests reject.
  const glm::vec4 clip = view.clip_from_direction * glm::vec4(view.sun * 1.0e6f, 1.0f);
  const glm::vec3 ndc = glm::vec3(clip) / clip.w;
  if (std::isnan(ndc.x) || std::isnan(ndc.y) || std::isnan(ndc.z)) return none();
  // Clip space has y up while v runs downwards, hence the minus sign.
  const float u = 0.5f + 0.5f * ndc.x, v = 0.5f - 0.5f * ndc.y;
  if (!(u > 0.0f && u < 1.0f && v > 0.0f && v < 1.0f)) return none();
  const SkyLight light = sky_light(view.elevation);
  // Storms dim the rays: storminess 0.5 leaves 0.54 and 1 leaves 0.08.
  const float c = std::min(1.0f, std::max(0.05f, 1.0f - 0.92f * view.storminess));
  const float intensity =
      clamp01(c * std::max(light.daylight, 0.08f) * std::pow(std::min(phi, 1.0f), 0.55f) * edge_fade(u, v));
  fx.sun_screen = {u, v, intensity, 0.0f};
  const float g = light.glow;
  // Near the horizon the tint leans to orange: glow 0 gives the weather's sun colour, glow 1 a
  // quarter of it plus three quarters orange.
  const glm::vec3 tint =
      std::max(light.daylight, 0.12f) * ((1.0f - 0.75f * g) * view.sun_color + 0.75f * g * glm::vec3(1.0f, 0.55f, 0.25f));
  fx.ray_tint = glm::vec4(tint, 0.5f * (1.0f + 0.85f * g));
  fx.ray_shape = {0.52f * (1.0f + 1.1f * g), 2.2f, 0.95f, k};
}

namespace {

auto logger() { return core::log("plugins::post_fx"); }

void update_atmosphere_fx(engine::Commands commands, engine::Res<clock::GameClock> clock,
                          engine::Res<camera::OrbitCam> cam, engine::Res<weather::Weather> weather,
                          std::optional<engine::Res<net::Settings>> settings,
                          engine::Query<engine::Entity, engine::render::Camera3d, engine::GlobalTransform,
                                        engine::Opt<engine::Mut<AtmosphereFx>>>
                              cameras,
                          engine::Query<engine::Window, engine::With<engine::PrimaryWindow>> windows) {
  auto one = cameras.single();
  if (!one) return;
  auto& [entity, c3, gt, fx_mut] = *one;
  // The component is added through commands, so its values are first computed on a later run.
  if (!fx_mut) {
    commands.entity(entity).insert(AtmosphereFx{});
    return;
  }
  // Used when there is no primary window or its size is zero, which would otherwise divide by
  // zero.
  float aspect = 16.0f / 9.0f;
  if (const engine::Window* w = windows.single()) {
    const auto& r = w->resolution;
    if (r.physical_width > 0 && r.physical_height > 0) aspect = float(r.physical_width) / float(r.physical_height);
  }
  SunView view;
  view.god_rays = settings ? (*settings)->graphics.god_rays : net::GraphicsConfig{}.god_rays;
  view.sun = core::sun_direction(clock->time);
  view.eye = gt.translation;
  const glm::mat3 rot(gt.matrix_relative_to(gt.translation));
  view.forward = glm::normalize(rot * glm::vec3(0.0f, 0.0f, -1.0f));
  // Works on a copy whose pose is the rotation alone, so the view matrix carries no planet-sized
  // translation and the real camera stays untouched.
  engine::render::Camera camera = c3.camera;
  camera.world_from_view = glm::mat4(rot);
  view.clip_from_direction = camera.projection_matrix(aspect) * camera.view_matrix();
  const glm::vec3 focus(glm::dvec3(std::cos(cam->lat) * std::sin(cam->lon), std::sin(cam->lat),
                                   std::cos(cam->lat) * std::cos(cam->lon)));
  view.elevation = core::sun_elevation_at(clock->time, focus);
  view.storminess = weather->storminess;
  view.sun_color = weather->look.sun_color;
  // Starts from the current value because update_fx may leave tint and shape alone, and writes
  // back only on a difference.
  AtmosphereFx next = fx_mut.read();
  update_fx(next, view);
  fx_mut.set_if_neq(next);
}

void run_atmosphere_pass(std::optional<engine::ResMut<engine::render::RenderContext>> ctx,
                         engine::Local<std::optional<engine::render::PostPassId>> pass, engine::Local<bool> failed,
                         engine::Query<engine::render::Camera3d, AtmosphereFx> cameras) {
  if (!ctx || *failed) return;
  auto& c = ctx->bypass_change_detection();
  if (!c.renderer) return;
  // The pass is made once, on the first run with a renderer. A failure sets the flag, so it is
  // logged once and not retried each frame.
  if (!*pass) {
    engine::render::PostPassDesc desc{"atmosphere_fx", "shaders/atmosphere_fx.wgsl",
                                      engine::render::PostStage::BeforeBloom,
                                      {engine::render::uniform_binding(2, AtmosphereFx{})}};
    auto made = c.renderer->add_post_pass(desc);
    if (!made) {
      logger()->error("passo dei raggi non creato: {}", made.error().what());
      *failed = true;
      return;
    }
    *pass = *made;
  }
  const AtmosphereFx* fx = nullptr;
  for (auto [cam, f] : cameras) {
    if (cam.active) {
      fx = &f;
      break;
    }
  }
  const bool on = fx && fx->sun_screen.z >= 1e-4f;
  c.renderer->set_post_pass_enabled(**pass, on);
  // Binding 2 must match the one declared in the pass description, and the struct goes up as raw
  // bytes, so its layout is the shader's layout.
  if (on) (void)c.renderer->set_post_pass_uniform(**pass, 2, std::as_bytes(std::span(fx, 1)));
}

}  // namespace

void PostFxPlugin::build(engine::App& app) const {
  app.add_systems(engine::Update,
                  engine::chain(update_atmosphere_fx, run_atmosphere_pass).after<clock::ClockSystems>());
}

}  // namespace quarn::plugins::sky
