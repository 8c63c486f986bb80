/*
 * Keeps a see-through town hall under the pointer and shares its heading and validity through
 * GhostState. Each frame ensure_ghost makes what is missing, the follow step sets position,
 * automatic heading and validity, the turn step changes the heading, and the material step paints
 * the result. Leaving the screen removes GhostState with the entities but keeps the materials for
 * the next visit.
 */
#include "gameplay/buildings/placement/capital_ghost.hpp"

#include <numbers>

#include "gameplay/buildings/building_assets.hpp"
#include "gameplay/buildings/building_registry.hpp"
#include "gameplay/buildings/surface_frame.hpp"
#include "gameplay/veins/vein_assets.hpp"
#include "kit/pointer_ray.hpp"
#include "quarn/core/log.hpp"
#include "quarn/core/terrain_probe.hpp"
#include "quarn/engine/render/render_plugin.hpp"

namespace quarn::game::placement {

namespace {

// Sixteen presses make a full turn.
constexpr float kTurn = 0.3926991f;  // π/8

std::optional<glm::vec3> first_camera(engine::World& world) {
  for (const auto& gt : world.query<engine::GlobalTransform, engine::With<engine::render::Camera3d>>()) {
    return glm::vec3(gt.translation);
  }
  return std::nullopt;
}

}  // namespace

void ensure_ghost(engine::World& world) {
  const auto* assets = world.get_resource<buildings::BuildingAssets>();
  if (!assets) return;
  if (!world.get_resource<GhostState>()) {
    if (!world.get_resource<CapitalGhostMaterials>()) {
      CapitalGhostMaterials m;
      m.ok = veins::add_standard_material(
          world, buildings::translucent_material(0.35f, 1.0f, 0.55f, 0.45f, 0.1f, 0.6f, 0.2f));
      m.bad = veins::add_standard_material(
          world, buildings::translucent_material(1.0f, 0.25f, 0.2f, 0.45f, 0.7f, 0.08f, 0.05f));
      world.insert_resource(m);
    }
    const auto& m = world.resource<CapitalGhostMaterials>();
    GhostState g;
    g.ok_material = m.ok;
    g.bad_material = m.bad;
    world.insert_resource(g);
  }
  for (engine::Entity e : world.query<engine::Entity, engine::With<TownHallGhost>>()) {
    static_cast<void>(e);
    return;
  }
  // Spawned hidden because it has no position until the follow step finds the pointer on the
  // planet.
  const engine::Entity root =
      world.spawn(TownHallGhost{}, engine::Transform{}, engine::Visibility::Hidden);
  engine::CommandQueue queue;
  {
    engine::Commands commands(world, queue);
    buildings::spawn_kind_model(commands, root, world.get_resource_mut<engine::AssetServer>(),
                                world.resource<buildings::BuildingAssets>(),
                                static_cast<std::uint8_t>(protocol::BuildingKind::TownHall));
  }
  queue.apply(world);
  core::log("placement")->info("ghost del town hall creato (fondazione)");
}

void capital_ghost_follow_cursor(engine::World& world) {
  auto* state = world.get_resource_mut<GhostState>();
  if (!state) return;
  std::optional<engine::Entity> ghost;
  std::size_t count = 0;
  for (engine::Entity e : world.query<engine::Entity, engine::With<TownHallGhost>>()) {
    ghost = e;
    ++count;
  }
  if (count != 1) return;
  static const core::TerrainHeights kNone;
  const auto* heights_res = world.get_resource<core::TerrainHeights>();
  const core::TerrainHeights& heights = heights_res ? *heights_res : kNone;
  const std::optional<core::CameraRay> ray = plugins::hud::cursor_ray(world);
  const std::optional<protocol::Vec3d> hit = ray ? core::cursor_planet_hit(ray, heights) : std::nullopt;
  // Fetched again because the pointer from the top may not outlive the calls that were given the
  // world in between.
  state = world.get_resource_mut<GhostState>();
  // Off the planet the ghost hides and loses its position, but heading and validity keep their
  // last values.
  if (!hit) {
    world.insert(*ghost, engine::Visibility::Hidden);
    state->at.reset();
    return;
  }
  // The heading is recomputed each frame until the first turn by hand; from then on it stays as
  // the player left it. Without a camera the previous heading stands.
  if (!state->rotated) {
    if (auto cam = first_camera(world)) state->yaw = buildings::heading_toward_point(*hit, *cam);
  }
  world.insert(*ghost, buildings::surface_transform_with_roll(*hit, heights, state->yaw, 0.0f));
  world.insert(*ghost, engine::Visibility::Visible);
  const std::optional<float> h = core::terrain_height_at(heights, *hit);
  // The same water rule as in capital_refusal: no loaded height counts as land, exactly 0 as
  // water. The territory's edge does not enter the colour; the click tests it.
  state->valid = !h || *h > 0.0f;
  state->at = hit;
}

// Runs after the follow step, so the model shows a turn on the next frame, while a click in the
// same frame already sends the new heading. Both keys at once cancel out yet still end the
// automatic facing.
void rotate_capital_ghost(std::optional<engine::Res<input::InputState>> input,
                          std::optional<engine::ResMut<GhostState>> ghost) {
  if (!input || !ghost) return;
  const bool left = (*input)->pressed_now(input::InputAction::RotateGhostLeft);
  const bool right = (*input)->pressed_now(input::InputAction::RotateGhostRight);
  if (!left && !right) return;
  GhostState& g = **ghost;
  if (left) g.yaw -= kTurn;
  if (right) g.yaw += kTurn;
  g.rotated = true;
}

void apply_capital_ghost_materials(engine::World& world) {
  const auto* state = world.get_resource<GhostState>();
  if (!state) return;
  const engine::render::MaterialId m = state->valid ? state->ok_material : state->bad_material;
  // The roots are gathered first because repainting changes the world that the query walks.
  std::vector<engine::Entity> roots;
  for (engine::Entity e : world.query<engine::Entity, engine::With<TownHallGhost>>()) roots.push_back(e);
  for (engine::Entity r : roots) buildings::set_subtree_material(world, r, m);
}

void despawn_ghost_and_marker(engine::Query<engine::Entity, engine::With<TownHallGhost>> ghosts,
                              engine::Query<engine::Entity, engine::With<CapitalMarker>> markers,
                              engine::Commands commands) {
  for (engine::Entity e : ghosts) commands.entity(e).despawn_recursive();
  for (engine::Entity e : markers) commands.entity(e).despawn_recursive();
  // Its absence lets claim_rotate_keys give the keys back to the camera, and the next visit starts
  // with automatic facing again.
  commands.remove_resource<GhostState>();
}

}  // namespace quarn::game::placement
