/*
 * Assembles the game flow and holds the small systems that belong to no single screen. Two of them
 * keep shared UI state in step with the open panels and the application state. The other samples
 * the camera during play, compares it with the view last sent and reports to the server only when
 * the difference matters.
 */
#include "flow/game_plugin.hpp"

#include <cmath>

#include "flow/connection_watch.hpp"
#include "flow/loading/loading_plugin.hpp"
#include "flow/local_server.hpp"
#include "flow/login/login_plugin.hpp"
#include "flow/menu/menu_plugin.hpp"
#include "flow/net_pump.hpp"
#include "flow/pause/pause_plugin.hpp"
#include "flow/servers/server_list_plugin.hpp"
#include "flow/settings_ui/settings_ui_plugin.hpp"
#include "flow/settings_ui/settings_ui_types.hpp"
#include "flow/update/update_plugin.hpp"
#include "net/bridge.hpp"
#include "world/clock/clock_types.hpp"
#include "quarn/core/cube.hpp"
#include "quarn/engine/render/render_plugin.hpp"

namespace quarn::game {

namespace {

using engine::Entity;
using engine::Query;
using engine::With;

// Derived anew from the entities that exist, so opening or closing a panel needs no call to keep
// the flag right.
void update_ui_modal(Query<Entity, With<settings_ui::SettingsPanel>> panels, Query<Entity, With<pause::PauseUi>> pause,
                     engine::ResMut<UiModal> modal) {
  const bool open = !panels.empty() || !pause.empty();
  modal.set_if_neq(UiModal{open});
}

void toggle_world_ui(engine::Res<engine::State<AppState>> state,
                     Query<engine::Mut<engine::Visibility>, With<plugins::clock::ClockHudRoot>> widgets,
                     engine::Local<bool> ran) {
  // The local flag lets the first run through even without a state change, so the widgets start
  // with the right visibility.
  if (*ran && !state.is_changed()) return;
  *ran = true;
  const auto v = is_world_state(state->get()) ? engine::Visibility::Visible : engine::Visibility::Hidden;
  for (auto vis : widgets) vis.set_if_neq(v);
}

// With no last view the next check is due at once, so each entry into the game begins with a
// report.
void reset_view_report(engine::ResMut<ViewReport> report) { report->last.reset(); }

void report_view_center(Query<engine::GlobalTransform, With<engine::render::Camera3d>> cameras,
                        engine::ResMut<ViewReport> report, engine::Res<net::NetBridge> bridge) {
  auto cam = cameras.first();
  if (!cam) return;
  const glm::vec3 c(cam->translation);
  // Within one unit of the planet's centre the direction has no useful value and the division
  // below could be by zero.
  if (glm::dot(c, c) < 1.0f) return;
  const double r = glm::length(glm::dvec3(c));
  // The camera's position splits into a unit direction from the centre and a height above the
  // nominal radius; below that radius the height is 0.
  ViewReport::View now{c / static_cast<float>(r), static_cast<float>(std::max(r - core::PLANET_RADIUS, 0.0))};
  if (!view_report_due(report.read().last, now)) return;
  // Stored only when a report goes out, so slow movement adds up against the last sent view until
  // it crosses a threshold.
  report->last = now;
  glm::dvec3 d(now.dir);
  // The float direction has unit length only to float precision, so it is normalised again in
  // double before sending; the lower bound prevents a division by zero.
  d /= std::max(glm::length(d), 1e-12);
  net::send_to_server(*bridge, protocol::ClientMsg::ReportView{protocol::Vec3d(d.x, d.y, d.z), now.altitude});
}

}  // namespace

// Any one of the three differences is enough, and a missing last view is due by itself.
bool view_report_due(const std::optional<ViewReport::View>& last, const ViewReport::View& now) {
  if (!last) return true;
  // The chord between the two unit directions times the radius approximates the distance moved
  // along the ground for small moves.
  if (glm::length(now.dir - last->dir) * core::PLANET_RADIUS > 150.0) return true;
  // The tolerance grows with height: from 1000 a report needs a change of more than 250, while
  // from 0 any change will do.
  if (std::abs(now.altitude - last->altitude) > 0.25f * last->altitude) return true;
  // Crossing 1200 counts even when the step is small: 1190 to 1210 is under 25 % but is reported.
  return (now.altitude <= 1200.0f) != (last->altitude <= 1200.0f);
}

void GamePlugin::build(engine::App& app) const {
  app.init_state(AppState::Login);
  app.init_resource<Session>();
  app.add_plugins(settings_ui::SettingsUiPlugin{});
  app.add_plugins(login::LoginPlugin{}, menu::MenuPlugin{}, servers::ServerListPlugin{},
                  update_screen::UpdatePlugin{}, pause::PausePlugin{}, loading::LoadingPlugin{},
                  ConnectionWatchPlugin{});
  app.init_resource<ViewReport>().init_resource<UiModal>();
  register_pump_sinks(app);
  app.add_systems(engine::Startup, maybe_autostart);
  app.add_systems(engine::Update, engine::systems(pump_net, toggle_world_ui, update_ui_modal));
  // Runs on entering the state, before the timed report there can compare with a view from an
  // earlier game.
  app.add_systems(engine::OnEnter(AppState::InGame), reset_view_report);
  // Both conditions must hold: the camera is looked at only in the game, and then at most twice a
  // second.
  app.add_systems(engine::Update, engine::systems(report_view_center)
                                      .run_if(engine::in_state(AppState::InGame))
                                      .run_if(engine::on_timer(0.5)));
}

}  // namespace quarn::game
