/*
 * Carries guild commands and news between the console, the server and MyGuild. guild_line turns
 * typed words into a GuildCommand message, which send_commands answers locally for a status
 * request or forwards to the server. Sending changes nothing in MyGuild: show_status replaces it
 * when the server's state arrives, and forget_on_session_end empties it once the session has no
 * player id.
 */
#include "gameplay/guilds/guilds_plugin.hpp"

#include <fmt/format.h>

#include "shared/console_registry.hpp"
#include "quarn/core/log.hpp"

namespace quarn::plugins::guilds {

namespace {

using Sub = GuildCommand::Sub;

auto logger() { return core::log("quarn_game::plugins::guilds"); }

// 52 names give the first 50 and then (+2); exactly 50 give no suffix.
std::string listed(const std::vector<std::string>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size() && i < kMaxListedNames; ++i) {
    if (i) out += ", ";
    out += names[i];
  }
  if (names.size() > kMaxListedNames) out += fmt::format(" (+{})", names.size() - kMaxListedNames);
  return out;
}

// A bare command asks for the status; a known word with its text, or leave alone, becomes a
// command; anything else returns a help text and emits nothing.
std::string guild_line(const console::CommandLine& l, console::CommandOutput& out) {
  auto a = l.arg(0);
  if (!a) return out.emit(GuildCommand{Sub::Status, {}});
  struct Word {
    std::string_view word;
    Sub sub;
    std::string_view usage;
  };
  static constexpr Word kSubs[] = {
      {"create", Sub::Create, "usage: /guild create <name>"},
      {"invite", Sub::Invite, "usage: /guild invite <username>"},
      {"accept", Sub::Accept, "usage: /guild accept <guild name>"},
  };
  for (const Word& s : kSubs) {
    if (*a != s.word) continue;
    if (!l.remainder) return std::string(s.usage);
    // The whole remainder is the name, not one argument, so a guild name may contain spaces.
    return out.emit(GuildCommand{s.sub, *l.remainder});
  }
  if (*a == "leave") return out.emit(GuildCommand{Sub::Leave, {}});
  return fmt::format("/guild: '{}' — use create, invite, accept or leave", *a);
}

}  // namespace

std::vector<std::string> status_lines(const MyGuild& mine) {
  if (!mine.guild) return {std::string(kNoGuild)};
  const protocol::Guild& g = *mine.guild;
  std::vector<std::string> names;
  names.reserve(std::min(g.members.size(), kMaxListedNames + 1));
  // Every name is collected although only the first 50 are shown, because listed() counts the rest
  // from the size of the list.
  for (const protocol::GuildMember& m : g.members) names.push_back(m.name);
  std::vector<std::string> out{fmt::format("gilda «{}» — {} membri: {}", g.name, g.members.size(), listed(names))};
  if (!g.invites.empty()) out.push_back(fmt::format("inviti in sospeso: {}", listed(g.invites)));
  return out;
}

void send_commands(engine::MessageReader<GuildCommand> commands, engine::Res<MyGuild> guild,
                   engine::ResMut<console::ConsoleState> console, engine::Res<net::NetBridge> bridge) {
  for (const GuildCommand& c : commands.read()) {
    const GuildCommand* g = &c;
    switch (g->sub) {
      case Sub::Status:
        for (std::string& line : status_lines(*guild)) console->append(std::move(line));
        break;
      case Sub::Create: net::send_to_server(*bridge, protocol::ClientMsg::GuildCreate{g->arg}); break;
      case Sub::Invite: net::send_to_server(*bridge, protocol::ClientMsg::GuildInvite{g->arg}); break;
      case Sub::Accept: net::send_to_server(*bridge, protocol::ClientMsg::GuildAccept{g->arg}); break;
      case Sub::Leave: net::send_to_server(*bridge, protocol::ClientMsg::GuildLeave{}); break;
    }
  }
}

void show_status(engine::MessageReader<GuildMsg> news, engine::ResMut<MyGuild> guild,
                 engine::ResMut<console::ConsoleState> console) {
  for (const GuildMsg& m : news.read()) {
    if (const auto* state = std::get_if<GuildMsg::State>(&m.value)) {
      // An empty state is copied as well: it is how the server reports that the player is in no
      // guild.
      guild->guild = state->guild;
      if (state->guild) {
        logger()->info("gilda: «{}», {} membri", state->guild->name, state->guild->members.size());
      } else {
        logger()->info("gilda: nessuna");
      }
    } else if (const auto* inv = std::get_if<GuildMsg::Invitation>(&m.value)) {
      console->append(fmt::format("{} ti invita in «{}» — /guild accept {}", inv->from, inv->guild, inv->guild));
    } else if (const auto* notice = std::get_if<GuildMsg::Notice>(&m.value)) {
      console->append(notice->text);
    }
  }
}

void forget_on_session_end(engine::Res<game::Session> session, engine::ResMut<MyGuild> guild) {
  // me is also empty before the first join. The look through read() comes first, so the guild is
  // written only when there is one to drop.
  if (!session->me && guild.read().guild) guild->guild.reset();
}

void GuildsPlugin::build(engine::App& app) const {
  // The systems below take MyGuild and both message queues as parameters, so these are registered
  // here with them.
  app.init_resource<MyGuild>().add_message<GuildMsg>().add_message<GuildCommand>();
  console::add_console_command(app, {"/guild <create|invite|accept|leave>", "guild: shared vision with your allies",
                                     protocol::Role::User, 180, guild_line});
  app.init_resource<console::ConsoleState>();
  app.add_systems(engine::Update, engine::systems(send_commands, show_status, forget_on_session_end));
}

}  // namespace quarn::plugins::guilds
