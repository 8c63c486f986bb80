/*
 * Connects the weather model to the engine, the console and the server. A console word becomes a
 * WeatherCommand, which is sent to the server with the camera's position; local cells change only
 * when a WeatherSync arrives. Each frame the chained systems take in new cells, step the shared
 * Weather resource and copy the resulting light, fog and wind to the scene. That order lets a sync
 * take effect in the frame that reads it.
 */
#include "world/weather/weather_plugin.hpp"

#include <cmath>

#include "net/bridge.hpp"
#include "shared/console_registry.hpp"
#include "world/camera/orbit_cam_types.hpp"
#include "world/clock/clock_plugin.hpp"
#include "world/weather/weather_model.hpp"
#include "world/weather/weather_scene.hpp"
#include "quarn/core/log.hpp"
#include "quarn/engine/query.hpp"
#include "quarn/engine/render/render_plugin.hpp"
#include "quarn/engine/time.hpp"
#include "quarn/engine/ui/visuals.hpp"

namespace quarn::plugins::weather {

namespace {

using engine::render::Camera3d;

// A missing or unknown word emits nothing and returns the usage text. The negative level for
// "clear" asks for a cell that takes storminess away, while "reset" carries no level at all.
std::string weather_line(const console::CommandLine& l, console::CommandOutput& out) {
  auto a = l.arg(0).value_or("");
  if (a == "clear") return out.emit(WeatherCommand{-0.9f});
  if (a == "cloudy") return out.emit(WeatherCommand{0.45f});
  if (a == "rain") return out.emit(WeatherCommand{0.75f});
  if (a == "storm") return out.emit(WeatherCommand{1.1f});
  if (a == "reset") return out.emit(WeatherCommand{std::nullopt});
  return "usage: /weather clear|cloudy|rain|storm|reset";
}

void weather_console(engine::MessageReader<WeatherCommand> commands, engine::Res<camera::OrbitCam> cam,
                     std::optional<engine::Res<net::NetBridge>> bridge) {
  for (const WeatherCommand& c : commands.read()) {
    const std::optional<float> rain = c.rain;
    // The same latitude and longitude formula as in step_weather, so the place named to the server
    // is the point whose weather is being shown.
    glm::dvec3 at(std::cos(cam->lat) * std::sin(cam->lon), std::sin(cam->lat), std::cos(cam->lat) * std::cos(cam->lon));
    at /= glm::length(at);
    at /= std::max(glm::length(at), 1e-12);
    protocol::AdminCommand::Weather cmd;
    cmd.at = at;
    cmd.rain = rain;
    // A missing bridge and a failed send both end in the warning; the request is not kept for
    // another try.
    if (!bridge || !net::send_to_server(**bridge, protocol::ClientMsg::Admin{protocol::AdminCommand{cmd}})) {
      core::log("plugins::weather")->warn("richiesta meteo non inviata: la connessione al server è chiusa");
    }
  }
}

void apply_weather_sync(engine::MessageReader<WeatherSync> syncs, engine::ResMut<Weather> weather) {
  for (const WeatherSync& s : syncs.read()) {
    // Each sync replaces the whole set. Clearing first matters when the list shrinks: going from
    // three cells to one would otherwise leave two old ones active. With several syncs in a frame,
    // the last one stands.
    weather->cells = {};
    for (std::size_t i = 0; i < std::min(s.cells.size(), kMaxWeatherCells); ++i) weather->cells[i] = s.cells[i];
  }
}

void tick_weather(engine::ResMut<Weather> weather, engine::Res<engine::Time> time, engine::Res<clock::GameClock> clock,
                  engine::Res<camera::OrbitCam> cam) {
  // Two clocks are at work: the frame's delta drives the easing and the lightning, while the game
  // time selects the state of the noise and the season.
  step_weather(*weather, time->delta_secs(), clock->time, cam->lat, cam->lon, cam->distance);
}

// Runs its loop once and leaves fog that is already enabled alone. A camera added later has to
// enable its own fog, since apply_weather passes over cameras without it.
void ensure_fog(engine::Query<engine::Mut<Camera3d>> cameras, engine::Local<bool> done) {
  if (*done) return;
  *done = true;
  for (auto cam : cameras) {
    if (cam->camera.fog.enabled) continue;
    auto& fog = cam->camera.fog;
    fog.enabled = true;
    fog.color = engine::ui::Color::srgba(0.6f, 0.72f, 0.88f, 1.0f).linear;
    fog.start = 2600.0f;
    fog.end = 15000.0f;
  }
}

void apply_weather(engine::Res<Weather> weather, engine::Res<camera::OrbitCam> cam,
                   engine::Query<engine::Mut<engine::render::DirectionalLight3d>> suns,
                   std::optional<engine::ResMut<engine::render::AmbientLight3d>> ambient,
                   engine::Query<engine::Mut<Camera3d>> cameras, std::optional<engine::ResMut<weather::Wind>> wind) {
  const SceneLight s = scene_light(weather->look, weather->flash, cam->distance);
  for (auto sun : suns) {
    // Compares through read() and writes only on a difference, so a settled look leaves the
    // component untouched. Exact comparison works because equal inputs give the same floats.
    if (sun.read().light.color != s.sun_color || sun.read().light.illuminance != s.sun_lux) {
      sun->light.color = s.sun_color;
      sun->light.illuminance = s.sun_lux;
    }
  }
  if (ambient) {
    (*ambient)->light.color = s.ambient_color;
    (*ambient)->light.brightness = s.ambient_brightness;
  }
  for (auto c : cameras) {
    const auto& fog = c.read().camera.fog;
    // Disabled fog is respected, so switching it off on a camera also takes that camera out of the
    // weather's control.
    if (!fog.enabled) continue;
    if (fog.start == s.fog_start && fog.end == s.fog_end && glm::vec3(fog.color) == s.fog_color) continue;
    c->camera.fog.start = s.fog_start;
    c->camera.fog.end = s.fog_end;
    c->camera.fog.color = glm::vec4(s.fog_color, 1.0f);
  }
  if (wind) update_wind(**wind, weather->look, cam->lat, cam->lon);
}

}  // namespace

void WeatherPlugin::build(engine::App& app) const {
  app.init_resource<Weather>();
  // Wind and the ambient light may have been added before this plugin; checking first keeps the
  // values they already hold.
  if (!app.world().contains_resource<weather::Wind>()) app.init_resource<weather::Wind>();
  if (!app.world().contains_resource<engine::render::AmbientLight3d>()) {
    app.init_resource<engine::render::AmbientLight3d>();
  }
  app.add_message<WeatherSync>();
  app.add_message<WeatherCommand>();
  console::add_console_command(app, {"/weather <clear|cloudy|rain|storm|reset>", "weather at the camera, for everyone",
                                     protocol::Role::Gm, 210, weather_line});
  // The chain order matters: fog is enabled before apply_weather looks for it, and cells are
  // stored before tick_weather reads them. Running after ClockSystems gives the step this frame's
  // game time.
  app.add_systems(engine::Update,
                  engine::chain(ensure_fog, weather_console, apply_weather_sync, tick_weather, apply_weather)
                      .after<clock::ClockSystems>());
}

}  // namespace quarn::plugins::weather
