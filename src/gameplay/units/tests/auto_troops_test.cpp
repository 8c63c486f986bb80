#include <gtest/gtest.h>

#include "env_guard.hpp"
#include "gameplay/units/unit_troops.hpp"
#include "net/bridge.hpp"
#include "quarn/engine/default_plugins.hpp"
#include "quarn/engine/time.hpp"

namespace quarn::plugins::units {
namespace {

// QUARN_AUTOTROOPS on the engine's clock, stepped by hand: the troops are
// asked for on the first frame with an own unit and march once more than 8 s
// of engine time have passed, however long the frames take on the wall clock.
TEST(AutoTroops, TheMarchWaitsMoreThanEightSecondsOfEngineTime) {
  core::EnvGuard env;
  env.set("QUARN_AUTOTROOPS", "12");
  engine::App app;
  app.add_plugins(engine::MinimalPlugins{});
  app.insert_resource(engine::TimeUpdateStrategy::manual(0.25));
  net::NetQueues q = net::make_net_queues();
  app.insert_resource(net::NetBridge{std::move(q.event_rx), std::move(q.command_tx)});
  protocol::PlayerId me{};
  me[0] = 3;
  game::Session session;
  session.me = me;
  app.insert_resource(std::move(session));
  UnitRegistry registry;
  protocol::UnitRecord own;
  own.id = 5;
  own.owner = me;
  own.route.points = {{0, 0, 1}};
  registry.units[own.id] = UnitEntry{own, std::make_shared<const UnitRoute>(prepare_route(own.route))};
  app.insert_resource(std::move(registry));
  app.add_systems(engine::Update, auto_troops);

  // What the frame sent: spawn requests and move orders.
  const auto sent = [&] {
    std::pair<int, int> n{0, 0};
    while (auto c = q.command_rx.try_recv()) {
      const auto* s = std::get_if<net::NetCommand::Send>(&c->value);
      if (!s) continue;
      if (const auto* admin = std::get_if<protocol::ClientMsg::Admin>(&s->msg.value)) {
        const auto* spawn = std::get_if<protocol::AdminCommand::Spawn>(&admin->command.value);
        EXPECT_TRUE(spawn && spawn->count == 12u && spawn->kind == protocol::UnitKind::Soldier);
        ++n.first;
      }
      n.second += std::holds_alternative<protocol::ClientMsg::MoveUnits>(s->msg.value);
    }
    return n;
  };
  app.update();  // engine time 0.25 s: the request
  EXPECT_EQ(sent(), std::make_pair(1, 0));
  for (int frame = 2; frame <= 33; ++frame) {  // up to 8.25 s: exactly 8 s after the request
    app.update();
    ASSERT_EQ(sent(), std::make_pair(0, 0)) << "at " << app.world().resource<engine::Time>().elapsed << " s";
  }
  app.update();  // 8.5 s
  EXPECT_EQ(sent(), std::make_pair(0, 1));
  for (int frame = 0; frame < 8; ++frame) app.update();
  EXPECT_EQ(sent(), std::make_pair(0, 0)) << "once";
}

}  // namespace
}  // namespace quarn::plugins::units
