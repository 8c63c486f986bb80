/*
 * Carries the player's input into OrbitCam, and OrbitCam into the 3D camera's transform. Each
 * frame orbit_input gathers settings, interface state and terrain into an OrbitContext and lets
 * orbit_step change the camera state; apply_camera_transform then writes out the resulting pose.
 * The two are chained in that order, so a motion reaches the transform in the same update.
 */
#include "world/camera/camera_plugin.hpp"

#include "input/input_state.hpp"
#include "input/pad_target_types.hpp"
#include "settings/settings.hpp"
#include "shared/app_state.hpp"
#include "shared/ui_modal.hpp"
#include "world/camera/orbit_step.hpp"
#include "world/graphics/camera_bloom.hpp"
#include "quarn/core/terrain_heights.hpp"
#include "quarn/core/terrain_probe.hpp"
#include "quarn/engine/state.hpp"
#include "quarn/engine/time.hpp"
#include "quarn/engine/window.hpp"

namespace quarn::plugins::camera {

engine::Transform orbit_transform(const OrbitCam& cam) {
  const core::CameraPose pose = cam.pose();
  engine::Transform t;
  t.translation = pose.target * core::PLANET_RADIUS + pose.back * cam.distance;
  t.rotation = core::look_to_rotation(core::Vec3f(pose.forward), core::Vec3f(pose.up));
  return t;
}

engine::render::Camera3d orbit_camera() {
  engine::render::Camera3d c;
  c.camera.hdr = true;
  c.camera.bloom = graphics::camera_bloom();
  return c;
}

void spawn_camera(engine::Commands commands, engine::Res<OrbitCam> cam) {
  commands.spawn(orbit_camera(), orbit_transform(*cam));
}

void apply_camera_transform(
    engine::Res<OrbitCam> cam,
    engine::Query<engine::Mut<engine::Transform>, engine::With<engine::render::Camera3d>> cameras) {
  if (!cam.is_changed()) return;
  const engine::Transform t = orbit_transform(*cam);
  // Comparing first keeps an equal pose from counting as a change of the transform.
  for (auto transform : cameras) transform.set_if_neq(t);
}

OrbitControls orbit_controls(const input::InputState& in) {
  OrbitControls c;
  c.pan_axis = in.pan;
  c.pan_drag = in.drag_pan;
  c.rotate_axis = in.rotate_tilt;
  c.orbit_drag = in.drag_orbit;
  c.zoom_axis = in.zoom_hold;
  c.zoom_steps = in.zoom_step;
  // Bit 0 marks the pointer position as usable; without it orbit_step neither picks nor keeps a
  // zoom anchor.
  c.flags = in.pointer_valid ? 1u : 0u;
  c.pointer = in.pointer;
  return c;
}

void orbit_input(engine::ResMut<OrbitCam> cam, std::optional<engine::Res<input::InputState>> input,
                 std::optional<engine::Res<game::UiModal>> modal, std::optional<engine::Res<net::Settings>> settings,
                 std::optional<engine::Res<input::PadRadius>> radius,
                 std::optional<engine::Res<RotateKeysTaken>> rotate_taken,
                 std::optional<engine::Res<engine::State<game::AppState>>> state, engine::Res<engine::Time> time,
                 std::optional<engine::Res<core::TerrainHeights>> heights,
                 engine::Query<engine::Window, engine::With<engine::PrimaryWindow>> windows,
                 engine::Query<engine::render::Camera3d, engine::GlobalTransform> cameras) {
  OrbitContext ctx;
  ctx.dt = time->delta;
  const engine::Window* window = nullptr;
  if (auto w = windows.first()) window = &*w;
  // orbit_step divides by this height when panning, so a run without a window needs a value here
  // too.
  ctx.window_height = window ? window->height() : 800.0;
  ctx.modal = modal && (*modal)->open;
  // An absent state counts as in game, just as an absent pad radius counts as free below, so apps
  // without these features keep the full controls.
  ctx.in_game = !state || (*state)->get() == game::AppState::TownHallPlacement ||
                (*state)->get() == game::AppState::InGame;
  ctx.pad_free = !radius || !(*radius)->active;
  ctx.keys_rotate = ctx.in_game && !(rotate_taken && (*rotate_taken)->value);
  ctx.zoom_smoothing = settings ? (*settings)->controls.zoom_smoothing : 0.5f;
  std::optional<engine::render::Camera> view;
  if (auto c = cameras.first()) {
    const auto& [cam3d, global] = *c;
    view = cam3d.camera;
    // Only this copy gets the matrix. It is the camera's global transform from before this frame's
    // step, so the pointer ray belongs to the view last placed.
    view->world_from_view = glm::mat4(global.compute_matrix());
  }
  if (view && window) {
    const glm::vec2 size{window->width(), window->height()};
    // The closure refers to the local `view`, so ctx must not outlive this call. A ray that misses
    // the planet gives no anchor, and the zoom then keeps the focus where it is.
    ctx.anchor_at = [&view, size](glm::vec2 pointer) -> std::optional<core::Vec3d> {
      auto ray = engine::render::viewport_to_world(*view, size, pointer);
      if (!ray) return std::nullopt;
      return sea_level_hit(core::Vec3d(ray->origin), core::Vec3d(ray->direction));
    };
  }
  if (heights) {
    const core::TerrainHeights* h = &**heights;
    ctx.ground_height = [h](const core::Vec3d& d) { return core::terrain_height_at(*h, d); };
  }
  // Apps without the input layer (tools, tests) still ease and keep clear of the ground.
  orbit_step(*cam, input ? orbit_controls(**input) : OrbitControls{}, ctx);
}

void OrbitCameraPlugin::build(engine::App& app) const {
  // An OrbitCam inserted before this plugin is built is kept, and QUARN_START is then not read.
  if (!app.world().contains_resource<OrbitCam>()) app.insert_resource(OrbitCam::from_env());
  app.add_systems(engine::Startup, spawn_camera);
  app.add_systems(engine::Update, engine::chain(orbit_input, apply_camera_transform).in_set<OrbitInputSet>());
}

}  // namespace quarn::plugins::camera
