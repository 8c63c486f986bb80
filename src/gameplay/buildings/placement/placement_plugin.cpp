/*
 * Wires the capital-placement systems to the app state and settles whether the rotate keys turn a
 * ghost or the camera. GhostState links the two: the chain creates it, leaving the state removes
 * it, and claim_rotate_keys tests only whether it exists. That system runs in every state, because
 * PlacementMode exists outside this screen.
 */
#include "gameplay/buildings/placement/placement_plugin.hpp"

#include "gameplay/buildings/placement/capital_click.hpp"
#include "gameplay/buildings/placement/capital_ghost.hpp"
#include "gameplay/buildings/placement/capital_marker.hpp"
#include "gameplay/buildings/placement/placement_hud.hpp"
#include "shared/app_state.hpp"
#include "shared/ui_modal.hpp"
#include "quarn/engine/state.hpp"

namespace quarn::game::placement {

void claim_rotate_keys(std::optional<engine::Res<PlacementMode>> placing,
                       std::optional<engine::Res<GhostState>> capital_ghost,
                       engine::ResMut<plugins::camera::RotateKeysTaken> taken) {
  const bool ghost = placing || capital_ghost;
  if (taken.read().value != ghost) taken->value = ghost;
}

void PlacementPlugin::build(engine::App& app) const {
  app.init_resource<ClickTracker>().init_resource<CapitalClaim>().init_resource<AutoPlace>();
  app.init_resource<plugins::camera::RotateKeysTaken>();
  app.add_systems(engine::Update,
                  engine::systems(claim_rotate_keys).before<plugins::camera::OrbitInputSet>());
  app.add_systems(engine::OnEnter(AppState::TownHallPlacement), spawn_placement_hud);
  app.add_systems(engine::OnExit(AppState::TownHallPlacement),
                  engine::systems(despawn_placement_hud, despawn_ghost_and_marker));
  // The order matters: the ghost is placed and turned before a click reads its heading, and the
  // king figure and lobby text come after both ways of founding, so they can show a new capital in
  // the same frame.
  app.add_systems(engine::Update,
                  engine::chain(ensure_ghost, capital_ghost_follow_cursor, rotate_capital_ghost,
                                apply_capital_ghost_materials, place_town_hall_on_click, auto_place_town_hall,
                                update_capital_marker, update_placement_hud)
                      .run_if(engine::in_state(AppState::TownHallPlacement))
                      .run_if(no_modal));
  // Left out of the no_modal condition, so a refusal is taken even while a modal panel is open.
  app.add_systems(engine::Update,
                  engine::systems(apply_capital_refusal).run_if(engine::in_state(AppState::TownHallPlacement)));
}

}  // namespace quarn::game::placement
