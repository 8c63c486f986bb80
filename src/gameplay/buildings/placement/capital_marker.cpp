/*
 * Brings the king figure in line with session.home on each run, so the code that founds a capital
 * or takes it back does not touch the figure itself.
 */
#include "gameplay/buildings/placement/capital_marker.hpp"

#include "gameplay/buildings/placement/placement_types.hpp"
#include "gameplay/units/unit_anim.hpp"
#include "gameplay/units/unit_scale.hpp"
#include "gameplay/units/units_types.hpp"
#include "shared/session.hpp"
#include "quarn/core/terrain_probe.hpp"
#include "quarn/engine/scene/scene.hpp"

namespace quarn::game::placement {

void update_capital_marker(engine::World& world) {
  const auto* assets = world.get_resource<units::UnitAssets>();
  const auto* session = world.get_resource<Session>();
  if (!assets || !session) return;
  // Collected first, since despawning and inserting change the world that the query walks.
  std::vector<engine::Entity> markers;
  for (engine::Entity e : world.query<engine::Entity, engine::With<CapitalMarker>>()) markers.push_back(e);
  if (!session->home) {
    for (engine::Entity e : markers) world.despawn_recursive(e);
    return;
  }
  // Stands in while no heights resource exists.
  static const core::TerrainHeights kNone;
  const auto* heights = world.get_resource<core::TerrainHeights>();
  const core::SurfaceTransform s =
      core::surface_transform_at(*session->home, std::nullopt, heights ? *heights : kNone, plugins::units::unit_scale());
  const engine::Transform t{glm::dvec3(s.translation), s.rotation, s.scale};
  // An existing figure is placed again on every run, which carries it to a new home and onto
  // terrain heights that load later.
  if (!markers.empty()) {
    for (engine::Entity e : markers) world.insert(e, t);
    return;
  }
  world.spawn(CapitalMarker{}, plugins::units::AnimRig{true}, engine::scene::SceneRoot{assets->king, 0}, t,
              engine::Visibility::Inherited);
}

}  // namespace quarn::game::placement
