/*
 * Hooks the clock into the app: start-up spawns the sun and the panel, and Update runs one fixed
 * chain over the shared GameClock. The chain turns date commands into server requests, advances
 * the time, then aims the sun, publishes its direction and refreshes the panel, so the later steps
 * see this frame's time. A date command does not write GameClock here; it only sends the wanted
 * time.
 */
#include "world/clock/clock_plugin.hpp"

#include "kit/material/frame_inputs.hpp"
#include "net/bridge.hpp"
#include "shared/console_registry.hpp"
#include "world/clock/calendar.hpp"
#include "world/clock/clock_hud.hpp"
#include "quarn/core/camera_pose.hpp"
#include "quarn/core/log.hpp"
#include "quarn/engine/query.hpp"
#include "quarn/engine/render/render_plugin.hpp"
#include "quarn/engine/time.hpp"
#include "quarn/engine/transform.hpp"

namespace quarn::plugins::clock {
namespace {

// The light points away from the sun, hence the minus. Within about 8 degrees of the vertical (|y|
// above 0.99) the y axis is nearly parallel to the view and no use as up, so x takes its place.
engine::Transform sun_transform(double game_time) {
  const glm::dvec3 to_sun(core::sun_direction(game_time));
  return engine::Transform{}.looking_at(-to_sun, std::abs(to_sun.y) > 0.99 ? glm::dvec3(1, 0, 0) : glm::dvec3(0, 1, 0));
}

void setup_sun(engine::Commands commands, engine::Res<GameClock> clock) {
  engine::render::DirectionalLight light;
  light.illuminance = kSunIlluminance;
  commands.spawn(engine::render::DirectionalLight3d{light}, sun_transform(clock->time), material::SunLight{});
}

void update_sun(engine::Res<GameClock> clock,
                engine::Query<engine::Mut<engine::Transform>, engine::With<material::SunLight>> suns) {
  const engine::Transform t = sun_transform(clock->time);
  for (auto tf : suns) tf.set_if_neq(t);
}

void publish_sun(engine::Res<GameClock> clock, engine::ResMut<material::FrameInputs> inputs) {
  inputs->sun_dir.publish(glm::vec4(core::sun_direction(clock->time), 0.0f));
}

}  // namespace

void apply_clock_console(engine::MessageReader<DateCommand> commands, engine::Res<GameClock> clock,
                         std::optional<engine::Res<net::NetBridge>> bridge) {
  for (const DateCommand& c : commands.read()) {
    const DateCommand* date = &c;
    const auto target = date_target(clock->time, date->month, date->day);
    if (!target) continue;
    protocol::AdminCommand::Clock cmd;
    cmd.game_time = target->game_time;
    // The bridge is tested before it is dereferenced; a missing bridge and a failed send end in
    // the same warning.
    if (bridge && net::send_to_server(**bridge, protocol::ClientMsg::Admin{protocol::AdminCommand{cmd}})) {
      core::log("plugins::clock")->info("richiesta data → giorno {} mese {} (al server)", target->day, target->month);
    } else {
      core::log("plugins::clock")->warn("richiesta data non inviata: la connessione al server è chiusa");
    }
  }
}

void tick_clock(engine::ResMut<GameClock> clock, engine::Res<engine::Time> time) {
  if (clock.read().paused) return;
  const double next = tick_time(clock.read().time, time->delta, clock.read().rate);
  // Written only on a change: a clock held at 0 by a negative rate, for example, is left
  // untouched.
  if (next != clock.read().time) clock->time = next;
}

void ClockPlugin::build(engine::App& app) const {
  app.init_resource<GameClock>();
  app.add_message<DateCommand>();
  console::add_console_command(
      app, {"/date <month> [day]", "set the date (to try the seasons)", protocol::Role::Admin, 220,
            [](const console::CommandLine& l, console::CommandOutput& out) -> std::string {
              auto month = console::whole_unsigned<std::uint32_t>(l.arg(0));
              if (!month || *month < 1 || *month > 12) return "usage: /date <month 1-12> [day 1-30]";
              // The month was checked above, but the day goes on unchecked: date_target clamps it
              // to 1..30, or takes the current day when there is none.
              return out.emit(DateCommand{*month, console::whole_unsigned<std::uint32_t>(l.arg(1))});
            }});
  app.init_resource<material::FrameInputs>();
  app.add_systems(engine::Startup, engine::systems(setup_sun, setup_clock_hud));
  // The published direction may lag the light by a quarter second, 15 game seconds at the default
  // rate.
  app.add_systems(engine::Update,
                  engine::chain(apply_clock_console, tick_clock, update_sun,
                                engine::systems(publish_sun).run_if(engine::on_timer(0.25)),
                                update_clock_hud)
                      .in_set<ClockSystems>());
}

}  // namespace quarn::plugins::clock
