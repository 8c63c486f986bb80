/*
 * Checks what reaches the network queue when console commands are written as app messages. One
 * update runs both systems, and the test then drains the other end of the command queue. Staff
 * commands go out as admin messages, while a balance Set goes out as a JSON patch only if its path
 * names an existing field.
 */
#include "net/console_forward.hpp"

#include <gtest/gtest.h>

namespace quarn::net {
namespace {

TEST(ConsoleForwarding, SendsStaffCommandsAndOnlyBalancePatchesThatApply) {
  engine::App app;
  NetQueues q = make_net_queues();
  app.insert_resource(NetBridge{std::move(q.event_rx), std::move(q.command_tx)});
  app.add_message<StaffCommand>();
  app.add_message<BalanceCommand>();
  app.add_systems(engine::Update, engine::systems(forward_admin_console, apply_balance_console));
  engine::write_message(app.world(), BalanceCommand{BalanceCommand::Show{}});
  engine::write_message(app.world(), BalanceCommand{BalanceCommand::Set{"work.chop_secs", "180", std::nullopt}});
  engine::write_message(app.world(), BalanceCommand{BalanceCommand::Set{"work.no_such_field", "1", 2.0}});
  engine::write_message(app.world(), BalanceCommand{BalanceCommand::Set{"work.chop_secs", "90", 0.5}});
  engine::write_message(app.world(), StaffCommand{{protocol::AdminCommand::Save{}}});
  app.update();
  std::vector<protocol::AdminCommand> sent;
  while (auto c = q.command_rx.try_recv()) {
    auto* send = std::get_if<NetCommand::Send>(&c->value);
    ASSERT_TRUE(send);
    sent.push_back(std::get<protocol::ClientMsg::Admin>(send->msg.value).command);
  }
  // Five messages give three sends: Save and the two work.chop_secs patches. Show sends nothing
  // either.
  ASSERT_EQ(sent.size(), 3u);  // the unknown path never leaves the client
  std::vector<protocol::AdminCommand::Balance> patches;
  for (const auto& s : sent) {
    if (auto* b = std::get_if<protocol::AdminCommand::Balance>(&s.value)) patches.push_back(*b);
  }
  ASSERT_EQ(patches.size(), 2u);
  // The dotted path becomes nested objects and the text "180" a JSON number.
  EXPECT_EQ(patches[0].patch, R"({"work":{"chop_secs":180}})");
  EXPECT_FALSE(patches[0].duration);
  EXPECT_EQ(patches[1].duration, 0.5);
}

}  // namespace
}  // namespace quarn::net
