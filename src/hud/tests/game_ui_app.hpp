#pragma once
// A headless app for the in-game interface's plugins: the window, assets, UI
// and the resources the HUD, chat and guild systems read (session, input,
// bindings, console, clock, camera, buildings, the network bridge with its
// far end kept for the test), at a fixed 0.1 s frame. The caller adds the
// plugins it tests and calls start().

#include <stdexcept>
#include <string>
#include <vector>

#include "gameplay/buildings/buildings_types.hpp"
#include "gameplay/units/unit_registry.hpp"
#include "gameplay/units/units_types.hpp"
#include "input/config.hpp"
#include "input/input_state.hpp"
#include "net/bridge.hpp"
#include "settings/settings.hpp"
#include "settings/settings_writer.hpp"
#include "shared/app_state.hpp"
#include "shared/console_types.hpp"
#include "shared/session.hpp"
#include "shared/ui_modal.hpp"
#include "test_dir.hpp"
#include "world/camera/orbit_cam_types.hpp"
#include "world/clock/clock_types.hpp"
#include "quarn/engine/default_plugins.hpp"
#include "quarn/engine/ecs.hpp"
#include "quarn/engine/state.hpp"
#include "quarn/engine/time.hpp"
#include "quarn/engine/ui/ui_plugin.hpp"
#include "quarn/engine/window.hpp"

namespace quarn::testing {

struct GameUiApp {
  engine::App app;
  net::NetQueues q = net::make_net_queues();
  core::TestDir config;

  GameUiApp() {
    app.add_plugins(engine::DefaultPlugins::headless());
    app.add_plugins(engine::ui::UiPlugin{});
    app.insert_resource(engine::TimeUpdateStrategy::manual(0.1));
    app.init_state(game::AppState::Login);
    app.init_resource<game::Session>().init_resource<game::UiModal>();
    app.init_resource<input::InputState>().insert_resource(input::default_bindings());
    app.init_resource<plugins::console::ConsoleState>();
    app.init_resource<plugins::clock::GameClock>().init_resource<plugins::camera::OrbitCam>();
    app.init_resource<game::buildings::BuildingRegistry>().init_resource<game::buildings::HoveredBuilding>();
    app.insert_resource(net::Settings{});
    app.insert_resource(net::SettingsWriter(config.path()));
    app.insert_resource(net::NetBridge{std::move(q.event_rx), std::move(q.command_tx)});
  }

  engine::World& w() { return app.world(); }
  // Start-up, then the game view.
  void start(game::AppState state = game::AppState::InGame) {
    app.update();
    to(state);
  }
  void to(game::AppState state) {
    w().resource_mut<engine::NextState<game::AppState>>().set(state);
    app.update();
  }
  void connect() { w().resource_mut<game::Session>().me = me(); }
  static protocol::PlayerId me() {
    protocol::PlayerId id{};
    id[0] = 7;
    return id;
  }
  // What was pushed for the server since the last call.
  std::vector<protocol::ClientMsg> sent() {
    std::vector<protocol::ClientMsg> out;
    while (auto c = q.command_rx.try_recv()) {
      if (auto* s = std::get_if<net::NetCommand::Send>(&c->value)) out.push_back(s->msg);
    }
    return out;
  }
  template <typename T>
  std::vector<T> sent_of() {
    std::vector<T> out;
    for (auto& m : sent()) {
      if (auto* v = std::get_if<T>(&m.value)) out.push_back(*v);
    }
    return out;
  }
  // One frame with these actions pressed (gone again after it).
  void press(std::initializer_list<input::InputAction> actions) {
    for (auto a : actions) {
      w().resource_mut<input::InputState>().just_pressed.insert(a);
      w().resource_mut<input::InputState>().active.insert(a);
    }
    app.update();
    for (auto a : actions) w().resource_mut<input::InputState>().consume(a);
  }
  engine::Entity spawn_unit(std::uint64_t id, protocol::UnitKind kind, protocol::Vec3d at, bool selected = true) {
    protocol::UnitRecord rec;
    rec.id = id;
    rec.kind = kind;
    rec.owner = me();
    rec.route.points = {at};
    engine::Entity e = w().spawn(plugins::units::Unit{rec, nullptr, std::nullopt, true});
    if (selected) w().insert(e, game::units::Selected{});
    return e;
  }
  engine::Window& window() {
    for (engine::Entity e : w().query<engine::Entity, engine::With<engine::PrimaryWindow>>()) {
      return *w().get_mut<engine::Window>(e);
    }
    throw std::logic_error("no primary window");
  }
  // The mouse over the middle of a laid-out node (physical pixels).
  void point_at(engine::Entity e) {
    const engine::ui::PixelRect r = w().get<engine::ui::ComputedNode>(e)->rect();
    window().physical_cursor_position = (r.min + r.max) * 0.5f;
  }
  template <typename Marker>
  engine::Entity single() {
    for (engine::Entity e : w().query<engine::Entity, engine::With<Marker>>()) return e;
    return {};
  }
};

}  // namespace quarn::testing
