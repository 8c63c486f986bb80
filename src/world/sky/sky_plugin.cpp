/*
 * Builds the sky around the first camera and keeps it in step with clock, weather and settings.
 * spawn_sky creates the dome, cloud shell, limb and rain rig once and stores their material
 * handles in SkyHandles. update_sky does nothing until that resource exists, then rewrites the
 * four materials through it. follow_rain moves the rain with the eye, while toggle_sky_layers and
 * apply_graphics change visibility in answer to messages. All the systems run after the clock's,
 * so they see this frame's time.
 */
#include "world/sky/sky_plugin.hpp"

#include <cmath>

#include "kit/material/custom_material.hpp"
#include "settings/settings.hpp"
#include "shared/console_registry.hpp"
#include "world/camera/orbit_cam_types.hpp"
#include "world/clock/clock_plugin.hpp"
#include "world/graphics/graphics_plugin.hpp"
#include "world/sky/sky_scene.hpp"
#include "world/weather/wind.hpp"
#include "quarn/core/camera_pose.hpp"
#include "quarn/core/cube.hpp"
#include "quarn/core/env.hpp"
#include "quarn/engine/query.hpp"
#include "quarn/engine/render/render_plugin.hpp"
#include "quarn/engine/transform.hpp"

namespace quarn::plugins::sky {

namespace {

using engine::Visibility;
using engine::render::Camera3d;


template <typename M>
using Held = material::CustomMaterial3d<M>;

// Writes only on a difference, so a call every frame does not mark an unchanged visibility as
// changed.
void set_visibility(engine::Mut<Visibility>& v, bool visible) {
  v.set_if_neq(visible ? Visibility::Visible : Visibility::Hidden);
}

// Runs its body when exactly one camera has just been added and no sky exists yet; the SkyHandles
// resource guards against a second sky.
void spawn_sky(engine::Commands commands, engine::Query<engine::Entity, engine::Added<Camera3d>> added,
               std::optional<engine::Res<SkyHandles>> handles, std::optional<engine::Res<net::Settings>> settings,
               std::optional<engine::ResMut<engine::render::RenderContext>> ctx,
               engine::ResMut<engine::Assets<SkyMaterial>> skies, engine::ResMut<engine::Assets<CloudMaterial>> clouds,
               engine::ResMut<engine::Assets<LimbMaterial>> limbs, engine::ResMut<engine::Assets<RainMaterial>> rains) {
  auto camera = added.single();
  if (!camera || handles) return;
  const net::GraphicsConfig g = settings ? (*settings)->graphics : net::GraphicsConfig{};
  engine::render::RenderContext* c = ctx ? &ctx->bypass_change_detection() : nullptr;
  // Gives nothing when there is no renderer or the upload fails. The entities are spawned all the
  // same, just without a mesh, so the other systems still find them.
  auto mesh = [&](engine::render::MeshData data) -> std::optional<engine::render::Mesh3d> {
    if (!c || !c->renderer) return std::nullopt;
    auto id = c->add_mesh(std::move(data), true);
    if (!id) return std::nullopt;
    return engine::render::Mesh3d{*id};
  };
  // Both spheres have radius 1 and get their size from the transforms, which lets the clouds and
  // the limb share one mesh.
  const auto dome_mesh = mesh(engine::render::make_uv_sphere(1.0f, 48, 24));
  const auto shell_mesh = mesh(engine::render::make_uv_sphere(1.0f, 96, 48));
  const auto rain = mesh(rain_mesh());

  // Made with the quality of the settings now: later changes come as the graphics publish them.
  const material::MaterialQuality quality = graphics::material_quality(g);
  SkyMaterial sky;
  sky.take_quality(quality);
  CloudMaterial cloud;
  cloud.take_quality(quality);
  // The initialisers follow the field order of SkyHandles.
  SkyHandles h{skies->add(sky), clouds->add(cloud), limbs->add(LimbMaterial{}), rains->add(RainMaterial{})};
  const HiddenLayers hide = hidden_layers(core::env_string("QUARN_HIDE"));
  auto vis = [](bool hidden) { return hidden ? Visibility::Hidden : Visibility::Visible; };

  auto dome = commands.spawn(SkyDome{}, Held<SkyMaterial>{h.sky_material},
                             engine::Transform::from_scale(glm::dvec3(90000.0)), vis(hide.dome),
                             engine::render::NotShadowCaster{});
  if (dome_mesh) dome.insert(*dome_mesh);
  // As a child of the camera the dome moves with it, so the eye stays at its centre.
  dome.set_parent(*camera);
  // The shells have no parent and no offset, so they sit around the planet's centre, the limb 50
  // units above the clouds.
  const engine::Transform shell_at = engine::Transform::from_scale(glm::dvec3(core::PLANET_RADIUS + 100.0));
  auto shell = commands.spawn(CloudShell{}, Held<CloudMaterial>{h.cloud_material}, shell_at,
                              vis(g.clouds == 0 || hide.clouds), engine::render::NotShadowCaster{});
  if (shell_mesh) shell.insert(*shell_mesh);
  auto limb = commands.spawn(LimbShell{}, Held<LimbMaterial>{h.limb_material},
                             engine::Transform::from_scale(glm::dvec3(core::PLANET_RADIUS + 150.0)), vis(hide.limb),
                             engine::render::NotShadowCaster{});
  if (shell_mesh) limb.insert(*shell_mesh);
  // Starts hidden; follow_rain decides from then on whether it shows.
  auto rig = commands.spawn(RainRig{}, Held<RainMaterial>{h.rain_material}, engine::Transform{}, Visibility::Hidden,
                            engine::render::NotShadowCaster{});
  if (rain) rig.insert(*rain);
  // Must come last, since the spawns above copy their handles out of h before it is moved away.
  commands.insert_resource(std::move(h));
}

void update_sky(std::optional<engine::Res<SkyHandles>> handles, engine::Res<weather::Weather> weather,
                engine::Res<clock::GameClock> clock, engine::Res<camera::OrbitCam> cam,
                std::optional<engine::Res<weather::Wind>> wind, engine::ResMut<engine::Assets<SkyMaterial>> skies,
                engine::ResMut<engine::Assets<CloudMaterial>> clouds, engine::ResMut<engine::Assets<LimbMaterial>> limbs,
                engine::ResMut<engine::Assets<RainMaterial>> rains) {
  if (!handles) return;
  const double t = clock->time;
  const glm::vec3 s = core::sun_direction(t);
  // Unit vector to the point the camera looks at: latitude and longitude 0 give (0, 0, 1), the
  // north pole (0, 1, 0). The sky colours therefore follow the sun over that point and not over
  // the eye.
  const glm::vec3 focus(glm::dvec3(std::cos(cam->lat) * std::sin(cam->lon), std::sin(cam->lat),
                                   std::cos(cam->lat) * std::cos(cam->lon)));
  const float e = core::sun_elevation_at(t, focus);
  const DomeColors colors = dome_colors(e, weather->look);
  const glm::vec4 climate = climate_vector(t);
  const SkyHandles& h = **handles;
  // Each material is looked up by handle and skipped if it is gone, so one missing asset does not
  // stop the others.
  if (auto* m = skies->get_mut(h.sky_material)) {
    m->zenith = glm::vec4(colors.zenith, 0.0f);
    m->horizon = glm::vec4(colors.horizon, 0.0f);
    m->sun_dir = glm::vec4(s, 0.0f);
    // The lightning flash travels in w, here and in the cloud material's sun vector.
    m->sun_col = glm::vec4(colors.sun, weather->flash);
    m->cells = weather->cells;
    m->climate = climate;
  }
  if (auto* m = clouds->get_mut(h.cloud_material)) {
    m->sun = glm::vec4(s, weather->flash);
    m->cells = weather->cells;
    m->climate = climate;
  }
  if (auto* m = limbs->get_mut(h.limb_material)) m->sun = glm::vec4(s, 0.0f);
  if (auto* m = rains->get_mut(h.rain_material)) {
    m->rain = {weather->look.rain, weather->look.wind_factor, 26.0f, 0.55f};
    glm::vec3 d = wind ? (*wind)->direction : glm::vec3(0.0f);
    const float len = glm::length(d);
    // Passes a unit direction, or zero when the wind is absent, still or not finite, which avoids
    // a division by zero and NaN in the shader.
    m->wind = std::isfinite(len) && len > 0.0f ? glm::vec4(d / len, 0.0f) : glm::vec4(0.0f);
  }
}

void follow_rain(engine::Res<camera::OrbitCam> cam, engine::Res<weather::Weather> weather,
                 std::optional<engine::Res<net::Settings>> settings,
                 engine::Query<engine::Mut<engine::Transform>, engine::Mut<Visibility>, engine::With<RainRig>> rigs) {
  const core::CameraPose pose = cam->pose();
  // The eye is rebuilt from the orbit camera: the surface point under the focus plus the distance
  // along the backward axis.
  const glm::dvec3 eye = glm::dvec3(pose.target) * core::PLANET_RADIUS + glm::dvec3(pose.back) * cam->distance;
  // Without settings rain counts as enabled, leaving the choice to the weather and the camera
  // distance.
  const bool on = settings ? (*settings)->graphics.rain : true;
  const bool visible = rain_visible(on, weather->look.rain, cam->distance);
  for (auto [tf, vis] : rigs) {
    // The position passes through float, so coordinates between 8192 and 16384 land on steps of
    // about 0.001.
    tf->translation = glm::dvec3(glm::vec3(eye));
    // Set on every run, so a visibility written to the rig elsewhere does not last.
    set_visibility(vis, visible);
  }
}

// Each message flips one layer, so two for the same layer in one run cancel out. The cloud toggle
// holds until the next GraphicsChanged, when apply_graphics sets the shell from the settings
// again.
void toggle_sky_layers(engine::MessageReader<SkyCommand> commands,
                       engine::Query<engine::Mut<Visibility>, engine::With<SkyDome>> domes,
                       engine::Query<engine::Mut<Visibility>, engine::With<CloudShell>> shells,
                       engine::Query<engine::Mut<Visibility>, engine::With<LimbShell>> limbs) {
  for (const SkyCommand& c : commands.read()) {
    const SkyCommand* sky = &c;
    auto flip = [](auto& query) {
      // Any state other than Hidden counts as shown and becomes Hidden.
      for (auto v : query) *v = v.read() == Visibility::Hidden ? Visibility::Visible : Visibility::Hidden;
    };
    // The numbers are those emitted by the /sky command in build: 0 dome, 1 clouds, 2 limb.
    if (sky->element == 0) flip(domes);
    else if (sky->element == 1) flip(shells);
    else flip(limbs);
  }
}

void apply_graphics(engine::MessageReader<graphics::GraphicsChanged> changes,
                    std::optional<engine::Res<net::Settings>> settings,
                    engine::Query<engine::Mut<Visibility>, engine::With<CloudShell>> shells) {
  // The check has to precede the clear, which empties the reader. Several changes in one run
  // collapse into a single update, because the values come from the current settings and not from
  // the messages.
  const bool changed = !changes.is_empty();
  changes.clear();
  if (!changed || !settings) return;
  const bool show = (*settings)->graphics.clouds > 0;
  for (auto v : shells) set_visibility(v, show);
}

}  // namespace

// Looks for the names anywhere in the text, with case mattering and any separator allowed:
// "dome,limb" gives true, false, true. An unset variable hides nothing.
HiddenLayers hidden_layers(const std::optional<std::string>& text) {
  if (!text) return {};
  return {text->find("dome") != std::string::npos, text->find("clouds") != std::string::npos,
          text->find("limb") != std::string::npos};
}

void SkyPlugin::build(engine::App& app) const {
  app.add_plugins(material::CustomMaterialPlugin<SkyMaterial>{}, material::CustomMaterialPlugin<CloudMaterial>{},
                  material::CustomMaterialPlugin<LimbMaterial>{}, material::CustomMaterialPlugin<RainMaterial>{});
  app.add_message<SkyCommand>();
  // The handler only emits a message, and toggle_sky_layers does the change when it reads it. A
  // missing argument becomes an empty string and falls through to the usage text.
  console::add_console_command(app, {"/sky <dome|clouds|limb>", "toggle sky elements", protocol::Role::User, 60,
                                     [](const console::CommandLine& l, console::CommandOutput& out) -> std::string {
                                       auto a = l.arg(0).value_or("");
                                       if (a == "dome") return out.emit(SkyCommand{0});
                                       if (a == "clouds") return out.emit(SkyCommand{1});
                                       if (a == "limb") return out.emit(SkyCommand{2});
                                       return "usage: /sky dome|clouds|limb";
                                     }});
  // Registered here because apply_graphics reads this message.
  app.add_message<graphics::GraphicsChanged>();
  app.add_systems(engine::Update, engine::systems(spawn_sky, update_sky, follow_rain, toggle_sky_layers, apply_graphics)
                                      .after<clock::ClockSystems>());
}

}  // namespace quarn::plugins::sky
