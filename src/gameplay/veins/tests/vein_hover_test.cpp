// "/mine" asks the server for ore from the hovered vein.

#include <gtest/gtest.h>

#include "gameplay/veins/vein_hover.hpp"
#include "net/bridge.hpp"
#include "quarn/engine/ecs.hpp"

namespace quarn::game::veins {
namespace {

// Runs mine_debug in a small app and reads back what it would send to the server. A test sets the
// hovered vein, writes a command, updates once and drains the queue. Draining empties it, so each
// call to sent() returns only the mining requests made since the last one, and other commands are
// discarded.
struct MineApp {
  engine::App app;
  net::NetQueues q = net::make_net_queues();
  MineApp() {
    app.add_plugins(engine::TimePlugin{});
    app.add_message<MineCommand>();
    app.init_resource<HoveredVein>();
    // The bridge takes one end of each channel; command_rx stays in q for sent() to read.
    app.insert_resource(net::NetBridge{std::move(q.event_rx), std::move(q.command_tx)});
    app.add_systems(engine::Update, mine_debug);
  }
  void type(MineCommand c) { app.world().resource_mut<engine::Messages<MineCommand>>().write(c); }
  void hover(std::optional<std::uint64_t> id) { app.world().resource_mut<HoveredVein>().id = id; }
  std::vector<protocol::ClientMsg::MineVein> sent() {
    std::vector<protocol::ClientMsg::MineVein> out;
    while (auto c = q.command_rx.try_recv()) {
      if (auto* s = std::get_if<net::NetCommand::Send>(&c->value)) {
        if (auto* m = std::get_if<protocol::ClientMsg::MineVein>(&s->msg.value)) out.push_back(*m);
      }
    }
    return out;
  }
};

TEST(MineDebug, AsksFortyFromTheHoveredVeinForEachCommand) {
  MineApp a;
  a.type({});  // nothing hovered: nothing asked
  a.app.update();
  EXPECT_TRUE(a.sent().empty());

  a.hover(7);
  a.type({});
  a.app.update();
  auto sent = a.sent();
  // One request, not two: the command read while nothing was hovered is spent, not kept for the
  // next vein.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].vein, 7u);
  EXPECT_EQ(sent[0].amount, 40u);
  a.hover(9);
  a.app.update();
  EXPECT_TRUE(a.sent().empty()) << "each command once";
  a.type({});
  a.app.update();
  sent = a.sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].vein, 9u) << "the vein hovered when the command is read";
}

}  // namespace
}  // namespace quarn::game::veins
