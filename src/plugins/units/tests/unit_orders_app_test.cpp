/*
 * Drives the move order system through a headless app, from simulated pointer input to the
 * commands that reach the network queue. A helper builds the world with a window, a camera and one
 * selected soldier; each simulated click then plays four frames and counts the move orders sent.
 * The count empties the queue, so clicks in one test do not disturb each other's results.
 */
#include <gtest/gtest.h>

#include "net/bridge.hpp"
#include "plugins/units/unit_orders.hpp"
#include "quarn/engine/default_plugins.hpp"

namespace quarn::plugins::units {
namespace {

using input::InputAction;

// The camera 300 units above the sea-level sphere at +Z, looking down.
struct OrderApp {
  engine::App app;
  net::NetQueues q = net::make_net_queues();
  OrderApp() {
    app.add_plugins(engine::MinimalPlugins{});
    app.add_message<ambient_audio::PlayVoiceSfx>();
    app.init_resource<RightClick>().init_resource<input::InputState>().init_resource<core::TerrainHeights>();
    // The bridge takes the game's ends of the queues; the test keeps command_rx, which sent()
    // reads.
    app.insert_resource(net::NetBridge{std::move(q.event_rx), std::move(q.command_tx)});
    engine::World& w = app.world();
    w.spawn(engine::Window{}, engine::PrimaryWindow{});
    // 13042 - 300 puts the sea-level sphere at radius 12742.
    w.spawn(engine::render::Camera3d{}, engine::GlobalTransform::from(engine::Transform::from_xyz(0, 0, 13042)));
    protocol::UnitRecord rec;
    rec.id = 9;
    rec.kind = protocol::UnitKind::Soldier;
    rec.route.points = {{0, 0, 1}};
    w.spawn(Unit{rec, std::make_shared<const UnitRoute>(prepare_route(rec.route)), std::nullopt, true},
            game::units::Selected{});
    app.add_systems(engine::Update, order_move);
  }
  void frame(glm::vec2 pointer, bool pressed, bool held, bool released) {
    // The state is rebuilt on each call, so a press or release edge lasts exactly one update.
    auto& in = app.world().resource_mut<input::InputState>();
    in = {};
    in.pointer_valid = true;
    in.pointer = pointer;
    if (pressed) in.just_pressed.insert(InputAction::Command);
    if (held) in.active.insert(InputAction::Command);
    if (released) in.just_released.insert(InputAction::Command);
    app.update();
  }
  std::size_t sent() {
    std::size_t n = 0;
    while (auto c = q.command_rx.try_recv()) {
      if (auto* s = std::get_if<net::NetCommand::Send>(&c->value)) {
        n += std::holds_alternative<protocol::ClientMsg::MoveUnits>(s->msg.value);
      }
    }
    return n;
  }
  // A press at the window centre, a drag of `travel` pixels in two held steps, a release.
  std::size_t click(float travel) {
    const glm::vec2 c(640, 360);
    frame(c, true, true, false);
    frame(c + glm::vec2(travel / 2, 0), false, true, false);
    frame(c + glm::vec2(travel, 0), false, true, false);
    frame(c + glm::vec2(travel, 0), false, false, true);
    return sent();
  }
};

TEST(UnitOrdersApp, ShortDragsOrderLongerOnesDoNot) {
  OrderApp a;

  // The limit is exclusive: a 5.9 pixel drag still orders, one of exactly 6 does not.
  EXPECT_EQ(a.click(5.9f), 1u);
  EXPECT_EQ(a.click(6.0f), 0u);
  EXPECT_EQ(a.click(0.0f), 1u);
  // A press over the interface arms nothing.
  a.app.insert_resource(hud::PointerOverUi{true});
  EXPECT_EQ(a.click(0.0f), 0u);
}

}  // namespace
}  // namespace quarn::plugins::units
