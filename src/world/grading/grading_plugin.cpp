/*
 * Grades the rendered picture with three colour tables (day, night and space), blended by camera
 * distance and the sun's height. At build the tables are read and stored as images; if that fails
 * no system is added and the console command reports the reason. Otherwise each frame runs a
 * chain: toggles change LutState, the weights are written to a LutGrading on each 3D camera, and
 * the render pass receives those of the active camera. A shared atomic flag carries a refused pass
 * from the render system to the command.
 */
#include "world/grading/grading_plugin.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string>
#include <variant>

#include "shared/console_registry.hpp"
#include "world/camera/orbit_cam_types.hpp"
#include "world/clock/clock_plugin.hpp"
#include "quarn/core/asset_source.hpp"
#include "quarn/core/camera_pose.hpp"
#include "quarn/core/log.hpp"
#include "quarn/engine/query.hpp"
#include "quarn/engine/render/render_plugin.hpp"

namespace quarn::plugins::grading {

namespace {

auto logger() { return core::log("plugins::lut_grading"); }

// Smooth step from 0 to 1 with flat ends; input outside that range is clamped and NaN gives 0.
float smooth01(float x) {
  const float y = x > 0.0f ? (x < 1.0f ? x : 1.0f) : 0.0f;
  return y * y * (3.0f - 2.0f * y);
}

core::Result<CubeLut> read_table(const char* path) {
  auto bytes = core::read_asset_bytes(path);
  if (!bytes) return std::move(bytes).error();
  // The parser has the same limit, but here the message can name the file.
  if (bytes->size() > kMaxCubeBytes) return core::Error::format("{} larger than {} bytes", path, kMaxCubeBytes);
  auto lut = parse_cube_lut(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  if (!lut) return std::move(lut).error().context(path);
  return lut;
}

void toggle_lut(engine::MessageReader<LutToggle> commands, engine::ResMut<LutState> state) {
  // Each message flips the state, so two in one frame cancel out.
  for ([[maybe_unused]] const LutToggle& t : commands.read()) {
    state->enabled = !state.read().enabled;
    logger()->info("[lut] grading {}", state.read().enabled ? "ON" : "OFF");
  }
}

void update_lut_grading(engine::Commands commands, engine::Res<camera::OrbitCam> cam,
                        engine::Res<clock::GameClock> clock, engine::Res<LutState> state,
                        engine::Query<engine::Entity, engine::Opt<engine::Mut<LutGrading>>,
                                      engine::With<engine::render::Camera3d>>
                            cameras) {
  // The unit direction from the planet's centre to the point under the camera, from its latitude
  // and longitude in radians.
  const glm::vec3 up(glm::dvec3(std::cos(cam->lat) * std::sin(cam->lon), std::sin(cam->lat),
                                std::cos(cam->lat) * std::cos(cam->lon)));
  const float len = glm::length(up);
  // A camera with broken angles gives a zero vector instead of NaN. Then e is 0 and the day weight
  // (0.06 / 0.2 = 0.3, smoothed) about 0.216.
  const glm::vec3 u = std::isfinite(len) && len > 0.0f ? up / len : glm::vec3(0.0f);
  // e is the sine of the sun's height above the horizon there; the clamp takes off rounding just
  // past ±1.
  const float e = std::clamp(glm::dot(u, core::sun_direction(clock->time)), -1.0f, 1.0f);
  const LutGrading value = lut_weights(cam->distance, e, state->enabled);
  for (auto [entity, grading] : cameras) {
    // Writes when the value differs, so a still camera under an unchanged sun does not mark the
    // component as changed.
    if (grading) grading.set_if_neq(value);
    else commands.entity(entity).insert(value);
  }
}

// Makes the pass once the renderer and the tables are there, then hands it
// the grading of the drawing camera (the first active one) each frame.
void run_lut_pass(std::optional<engine::ResMut<engine::render::RenderContext>> ctx, engine::Res<LutImages> luts,
                  std::optional<engine::Res<engine::Assets<engine::Image>>> images, engine::ResMut<LutPass> pass,
                  engine::Query<engine::render::Camera3d, LutGrading> cameras) {
  // After a refusal the pass is not tried again in this run.
  if (!ctx || !images || pass->refused->load()) return;
  auto& c = ctx->bypass_change_detection();
  if (!c.renderer) return;
  if (!pass->id) {
    auto day = c.image(**images, luts->day), night = c.image(**images, luts->night), space = c.image(**images, luts->space);
    // An image the renderer does not have yet is no error: the id stays empty and the next frame
    // tries again.
    if (!day || !night || !space) return;
    // The day table's sampler serves all three, as cube_lut_image gives them the same settings.
    // The uniform at 6 starts with a default grading and is replaced below.
    engine::render::PostPassDesc desc{"lut_grade", "shaders/lut_grade.wgsl", engine::render::PostStage::AfterToneMapping,
                                      {engine::render::texture_binding(2, *day), engine::render::texture_binding(3, *night),
                                       engine::render::texture_binding(4, *space), engine::render::sampler_binding(5, *day),
                                       engine::render::uniform_binding(6, LutGrading{})}};
    auto made = c.renderer->add_post_pass(desc);
    if (!made) {
      logger()->error("[lut] passo di grading non creato: {}", made.error().what());
      pass->refused->store(true);
      return;
    }
    pass->id = *made;
  }
  const LutGrading* grading = nullptr;
  for (auto [cam, g] : cameras) {
    if (cam.active) {
      grading = &g;
      break;
    }
  }
  // enabled is 0 or 1, so the threshold only tells them apart. Switched off, or without an active
  // graded camera, the pass is disabled and its uniform left as it was.
  const bool on = grading && grading->enabled >= 0.001f;
  c.renderer->set_post_pass_enabled(*pass->id, on);
  // The 6 must match the uniform binding given at creation, and the struct's bytes are sent as
  // they are, so its layout has to fit the shader's.
  if (on) (void)c.renderer->set_post_pass_uniform(*pass->id, 6, std::as_bytes(std::span(grading, 1)));
}

// Reads the tables and adds the grading; when it cannot, logs and returns why
// the grading is off for the run.
std::variant<std::string, std::shared_ptr<const std::atomic<bool>>> add_grading(engine::App& app) {
  auto day = read_table(kLutDay);
  // Day and space are both required, so a failed day table saves reading the second file.
  auto space = day ? read_table(kLutSpace) : core::Result<CubeLut>(core::Error("not read"));
  if (!day || !space) {
    const std::string off = "assets/luts/*.cube assenti: grading spento";
    logger()->info("[lut] {}", off);
    if (!day && day.error().what().find(".cube:") != std::string::npos) logger()->debug("{}", day.error().what());
    return off;
  }
  auto night = read_table(kLutNight);
  auto* images = app.world().get_resource_mut<engine::Assets<engine::Image>>();
  if (!images) {
    const std::string off = "nessun archivio di immagini: grading spento";
    logger()->error("[lut] {}", off);
    return off;
  }
  LutImages luts;
  luts.day = images->add(cube_lut_image(*day));
  // The night table is optional: with the day handle in its place, blending between the two
  // changes nothing.
  luts.night = night ? images->add(cube_lut_image(*night)) : luts.day;
  luts.space = images->add(cube_lut_image(*space));
  app.insert_resource(std::move(luts));
  app.init_resource<LutState>();
  LutPass pass;
  // Copied before pass is moved into the world, as the move would leave this pointer empty.
  std::shared_ptr<const std::atomic<bool>> refused = pass.refused;
  app.insert_resource(std::move(pass));
  // The order lets a toggle act in the same frame, and running after the clock gives the weights
  // this frame's sun.
  app.add_systems(engine::Update, engine::chain(toggle_lut, update_lut_grading, run_lut_pass).after<clock::ClockSystems>());
  return refused;
}

}  // namespace

LutGrading lut_weights(double distance, float e, bool enabled) {
  LutGrading g;
  // 0 up to a distance of 900, 1 from 3,800 on, and one half at 2,350.
  g.space = smooth01((float(distance) - 900.0f) / 2900.0f);
  g.enabled = enabled ? 1.0f : 0.0f;
  // 0 when e is -0.06 or less (sun just below the horizon), 1 from 0.14 on, and one half at 0.04.
  g.day = smooth01((e + 0.06f) / 0.2f);
  return g;
}

void LutGradingPlugin::build(engine::App& app) const {
  app.add_message<LutToggle>();
  // Listed also when the grading is off for the run: the command then says why.
  auto added = add_grading(app);
  console::add_console_command(
      app, {"/lut", "color grading LUT on/off (compare the raw image)", protocol::Role::User, 140,
            [added = std::move(added)](const console::CommandLine&, console::CommandOutput& out) {
              if (const std::string* off = std::get_if<std::string>(&added)) return fmt::format("/lut: {}", *off);
              if (std::get<1>(added)->load()) return fmt::format("/lut: {}", kLutPassRefused);
              return out.emit(LutToggle{});
            }});
}

}  // namespace quarn::plugins::grading
