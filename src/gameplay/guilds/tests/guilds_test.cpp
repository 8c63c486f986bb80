/*
 * Checks the guild texts and the message flow: status_lines as a plain function, then the plugin
 * inside a GameUiApp, from GuildCommand to the messages sent and from GuildMsg to the console, the
 * log and MyGuild. Commands enter as finished GuildCommand messages, past the parsing of typed
 * text.
 */
#include "gameplay/guilds/guilds_plugin.hpp"

#include <gtest/gtest.h>

#include "hud/tests/game_ui_app.hpp"

namespace quarn::plugins::guilds {
namespace {

using Sub = GuildCommand::Sub;

// Members carry default identities; only their names m0, m1 and so on tell them apart.
protocol::Guild guild(std::size_t members, std::vector<std::string> invites = {}) {
  protocol::Guild g;
  g.name = "Lupi";
  for (std::size_t i = 0; i < members; ++i) g.members.push_back({{}, "m" + std::to_string(i)});
  g.invites = std::move(invites);
  return g;
}

struct Guilds : testing::GameUiApp {
  Guilds() {
    app.add_plugins(GuildsPlugin{});
    start();
    connect();
  }
  std::vector<std::string>& lines() { return w().resource_mut<console::ConsoleState>().lines; }
  // Only queues the command, so several can be handled by one update; news() runs the update
  // itself.
  void command(Sub sub, std::string arg = {}) {
    engine::write_message(w(), GuildCommand{sub, std::move(arg)});
  }
  void news(GuildMsg m) {
    engine::write_message(w(), std::move(m));
    app.update();
  }
};

TEST(GuildStatus, LinesOfTheBareCommand) {
  EXPECT_EQ(status_lines({}), (std::vector<std::string>{"non sei in nessuna gilda (/guild create <nome>)"}));
  EXPECT_EQ(status_lines({guild(1)}), (std::vector<std::string>{"gilda «Lupi» — 1 membri: m0"}));
  EXPECT_EQ(status_lines({guild(2, {"Bo", "Ci"})}),
            (std::vector<std::string>{"gilda «Lupi» — 2 membri: m0, m1", "inviti in sospeso: Bo, Ci"}));
  // 60 members are 10 past the bound of 50, so the list ends with m49, the fiftieth name, and
  // (+10).
  const auto many = status_lines({guild(60)});
  ASSERT_EQ(many.size(), 1u);
  EXPECT_TRUE(many[0].starts_with("gilda «Lupi» — 60 membri: m0, m1, ")) << many[0];
  EXPECT_TRUE(many[0].ends_with(", m49 (+10)")) << many[0];
}

TEST(GuildStatus, CommandsGoToTheServerAndNewsToTheConsole) {
  Guilds g;
  g.command(Sub::Status);
  g.command(Sub::Create, "Lupi Grigi");
  g.command(Sub::Invite, "Anna");
  g.command(Sub::Accept, "Orsi");
  g.command(Sub::Leave);
  g.app.update();
  // Status is the only one of the five that writes to the console, so its line is the last; it
  // also sends nothing, which leaves four messages.
  EXPECT_EQ(g.lines().back(), std::string(kNoGuild));
  const auto sent = g.sent();
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(std::get<protocol::ClientMsg::GuildCreate>(sent[0].value).name, "Lupi Grigi");
  EXPECT_EQ(std::get<protocol::ClientMsg::GuildInvite>(sent[1].value).username, "Anna");
  EXPECT_EQ(std::get<protocol::ClientMsg::GuildAccept>(sent[2].value).guild, "Orsi");
  EXPECT_TRUE(std::holds_alternative<protocol::ClientMsg::GuildLeave>(sent[3].value));
  EXPECT_FALSE(g.w().resource<MyGuild>().guild) << "nothing changes before the server answers";

  ::testing::internal::CaptureStderr();
  // A reported state goes to the log, not to the console, so stderr is captured to check it.
  g.news({GuildMsg::State{guild(1)}});
  g.news({GuildMsg::State{std::nullopt}});
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("gilda: «Lupi», 1 membri"), std::string::npos) << log;
  EXPECT_NE(log.find("gilda: nessuna"), std::string::npos) << log;
  g.news({GuildMsg::Invitation{"Orsi", "Bo"}});
  EXPECT_EQ(g.lines().back(), "Bo ti invita in «Orsi» — /guild accept Orsi");
  g.news({GuildMsg::Notice{"gilda piena"}});
  EXPECT_EQ(g.lines().back(), "gilda piena");
}

TEST(GuildStatus, TheGuildEndsWithTheSession) {
  Guilds g;
  g.news({GuildMsg::State{guild(3)}});
  ASSERT_TRUE(g.w().resource<MyGuild>().guild);
  g.w().resource_mut<game::Session>().me.reset();  // what the pump does when a session ends
  g.app.update();
  EXPECT_FALSE(g.w().resource<MyGuild>().guild);
}

}  // namespace
}  // namespace quarn::plugins::guilds
