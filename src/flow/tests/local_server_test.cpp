/*
 * Checks which joins present the account's token to a server. Each test keeps a receiver for the
 * command queue, gives the sending end to a NetBridge, runs the join code and reads back the
 * Connect command it queued. Nothing here takes the network's part, so the command itself is what
 * gets checked.
 */
#include "flow/local_server.hpp"

#include <gtest/gtest.h>

#include "net/account.hpp"
#include "net/bridge.hpp"
#include "settings/settings.hpp"

namespace quarn::game {
namespace {

// The account's token goes only to servers the account service listed (the
// server list's join): --spectate names an address of the player's own
// choice, and the embedded server has no use for it.
TEST(AutoStart, SpectatingADirectAddressSendsNoAccountToken) {
  engine::App app;
  app.init_state(AppState::MainMenu);
  net::NetQueues q = net::make_net_queues();
  // Taken before the queue ends are moved into the bridge, so the test can read what the app
  // sends.
  net::CommandReceiver commands = q.command_rx;
  app.insert_resource(net::NetBridge{std::move(q.event_rx), std::move(q.command_tx)});
  launch::LaunchArgs args;
  args.spectate = net::SocketAddr(asio::ip::make_address_v4("203.0.113.7"), 4433);
  app.insert_resource(std::move(args));
  app.init_resource<net::Settings>().init_resource<Session>();
  net::Account account;
  // A signed-in account, so a missing token can only come from the kind of join.
  account.stored = net::StoredAccount{"tok-secret", "Ada"};
  app.insert_resource(std::move(account));
  app.add_systems(engine::Startup, maybe_autostart);
  // One update is enough, since Startup systems run in the first.
  app.update();

  auto command = commands.try_recv();
  ASSERT_TRUE(command);
  auto* connect = std::get_if<net::NetCommand::Connect>(&command->value);
  // Stops the test here, as the lines below dereference the pointer.
  ASSERT_NE(connect, nullptr);
  EXPECT_TRUE(connect->spectate);
  EXPECT_FALSE(connect->token.has_value());
  EXPECT_TRUE(app.world().resource<Session>().spectator);
}

TEST(ServerJoin, AListedServerIsIntroducedWithTheAccount) {
  net::NetQueues q = net::make_net_queues();
  net::CommandReceiver commands = q.command_rx;
  const net::NetBridge bridge{std::move(q.event_rx), std::move(q.command_tx)};
  net::Account account;
  account.stored = net::StoredAccount{"tok-secret", "Ada"};
  engine::NextState<AppState> next;
  // The typed name "Bea" differs from the account's "Ada" on purpose, to show which one is sent.
  connect_to_server(net::SocketAddr(asio::ip::make_address_v4("203.0.113.9"), 4433), std::string("pw"), "Bea",
                    account, bridge, next);
  auto command = commands.try_recv();
  ASSERT_TRUE(command);
  auto* connect = std::get_if<net::NetCommand::Connect>(&command->value);
  ASSERT_NE(connect, nullptr);
  EXPECT_EQ(connect->token, std::optional<std::string>("tok-secret"));
  // The stored account's name wins over the typed one, while the typed password is passed on
  // unchanged.
  EXPECT_EQ(connect->name, "Ada");
  EXPECT_EQ(connect->password, std::optional<std::string>("pw"));
  EXPECT_FALSE(connect->spectate);
}

}  // namespace
}  // namespace quarn::game
