/*
 * Measures how long the server has been silent while the world loads and reacts in two stages.
 * Entering Loading restarts the measurement; then a system compares the clock with ServerHeard in
 * every frame of that state, shows or removes a note, and at the higher limit asks the network
 * side to disconnect. Leaving the state removes the note.
 */
#include "flow/connection_watch.hpp"

#include "kit/ui/palette.hpp"
#include "net/bridge.hpp"
#include "shared/app_state.hpp"
#include "shared/session.hpp"
#include "quarn/core/log.hpp"
#include "quarn/engine/time.hpp"
#include "quarn/engine/ui/ui_plugin.hpp"

namespace quarn::game {

namespace {

namespace ui = engine::ui;
using engine::Res;
using engine::ResMut;

// A resource: reset on entering Loading.
struct WatchState {
  // The silence stays over the limit in the frames after the request, so without this flag a
  // Disconnect would go out in each of them.
  bool left = false;  // the Disconnect went out
};

// Loading starts with the Welcome just heard.
void start_watch(ResMut<ServerHeard> heard, Res<engine::Time> time, ResMut<WatchState> state) {
  heard->at = time->elapsed;
  state->left = false;
}

void watch_loading_connection(Res<engine::Time> time, Res<ServerHeard> heard, Res<net::NetBridge> bridge,
                              ResMut<WatchState> state,
                              engine::Query<engine::Entity, engine::With<LosingConnectionNote>> notes,
                              engine::Commands commands) {
  const double silent = time->elapsed - heard->at;
  // The note entity itself records whether the warning is up, so there is no second flag to keep
  // in step with it.
  const bool shown = !notes.empty();
  if (silent > kQuietWarningSecs && !shown) {
    ui::Node n;
    n.position_type = ui::PositionType::Absolute;
    n.bottom = ui::px(48);
    n.width = ui::percent(100);
    n.justify_content = ui::JustifyContent::Center;
    // The note is a root entity of its own; 102 puts it above the loading screen at 100 and the
    // peer panel at 101.
    commands.spawn(n, LosingConnectionNote{}, ui::GlobalZIndex{102}).with_children([](engine::ChildSpawner& c) {
      c.spawn(ui::Node{}, ui::Text{kLosingConnectionText, 16.0f, plugins::hud::palette::warning_ink()});
    });
  } else if (silent <= kQuietWarningSecs && shown) {
    // Hearing the server again brings the silence back under the limit and takes the note away; a
    // later silence spawns a new one.
    for (engine::Entity e : notes) commands.entity(e).despawn_recursive();
  }
  // With the server last heard at 30 s, the note appears after 35 s and this branch runs after 42
  // s.
  if (silent > kLoadingSilenceLimitSecs && !state.read().left) {
    state->left = true;
    core::log("game")->warn("il server tace da {:.0f} s durante il caricamento: lascio la sessione", silent);
    bridge->commands.send({net::NetCommand::Disconnect{std::string(kServerSilentText)}});
  }
}

// Removing the loading screen does not remove the note, which is not its child, so leaving the
// state has to do it.
void drop_note(engine::Query<engine::Entity, engine::With<LosingConnectionNote>> notes, engine::Commands commands) {
  for (engine::Entity e : notes) commands.entity(e).despawn_recursive();
}

}  // namespace

void ConnectionWatchPlugin::build(engine::App& app) const {
  app.init_resource<ServerHeard>().init_resource<WatchState>();
  app.add_systems(engine::OnEnter(AppState::Loading), start_watch);
  app.add_systems(engine::Update, engine::systems(watch_loading_connection).run_if(engine::in_state(AppState::Loading)));
  app.add_systems(engine::OnExit(AppState::Loading), drop_note);
}

}  // namespace quarn::game
