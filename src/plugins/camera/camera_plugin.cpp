/*
 * Turns the OrbitCam resource into the 3D camera's transform: the camera is spawned at startup
 * with the current pose, then follows the resource whenever it changes.
 */
#include "plugins/camera/camera_plugin.hpp"

#include "quarn/core/terrain_probe.hpp"

namespace quarn::plugins::camera {

engine::Transform orbit_transform(const OrbitCam& cam) {
  const core::CameraPose pose = cam.pose();
  engine::Transform t;
  // The target is scaled by the planet radius to reach the sea-level sphere, then the camera backs
  // off by the distance.
  t.translation = pose.target * core::PLANET_RADIUS + pose.back * cam.distance;
  t.rotation = core::look_to_rotation(core::Vec3f(pose.forward), core::Vec3f(pose.up));
  return t;
}

engine::render::Camera3d orbit_camera() {
  engine::render::Camera3d c;
  c.camera.hdr = true;
  engine::render::BloomSettings bloom;
  bloom.intensity = 0.22f;
  // A threshold above 1 only has an effect because hdr keeps values brighter than 1.
  bloom.threshold = 1.8f;
  bloom.threshold_softness = 0.7f;
  bloom.max_mip_dimension = 512;
  c.camera.bloom = bloom;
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
  for (auto transform : cameras) transform.set_if_neq(t);
}

void OrbitCameraPlugin::build(engine::App& app) const {
  // An OrbitCam inserted earlier is kept; spawn_camera needs one to exist by Startup.
  if (!app.world().contains_resource<OrbitCam>()) app.insert_resource(OrbitCam::from_env());
  app.add_systems(engine::Startup, spawn_camera);
  app.add_systems(engine::Update, apply_camera_transform);
}

}  // namespace quarn::plugins::camera
