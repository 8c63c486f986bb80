/*
 * Wires the border rings and the wall preview into the app: their states are created before any
 * system is added, and both rebuilds run in Update behind app-state conditions.
 */
#include "gameplay/borders/borders_plugin.hpp"

#include "gameplay/borders/borders.hpp"
#include "gameplay/borders/wall_preview.hpp"
#include "shared/app_state.hpp"
#include "quarn/engine/state.hpp"

namespace quarn::plugins::borders {

namespace {
bool in_world(engine::Res<engine::State<game::AppState>> state) { return game::is_world_state(state->get()); }
}  // namespace

void BordersPlugin::build(engine::App& app) const {
  app.init_resource<BorderState>().init_resource<WallPreviewState>();
  app.add_systems(engine::Update, engine::systems(rebuild_borders).run_if(in_world));
  app.add_systems(engine::Update,
                  engine::systems(rebuild_wall_preview).run_if(engine::in_state(game::AppState::TownHallPlacement)));
  app.add_systems(engine::OnExit(game::AppState::InGame), despawn_borders);
  // Going from capital placement into the game passes here too, so rings are cleared and built
  // anew.
  app.add_systems(engine::OnExit(game::AppState::TownHallPlacement), despawn_borders);
}

}  // namespace quarn::plugins::borders
