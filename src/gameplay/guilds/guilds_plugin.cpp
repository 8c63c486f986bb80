#include "gameplay/guilds/guilds_plugin.hpp"

#include <fmt/format.h>

#include "quarn/core/log.hpp"

namespace quarn::plugins::guilds {

namespace {

using console::ConsoleCommand;

auto logger() { return core::log("quarn_game::plugins::guilds"); }

std::string listed(const std::vector<std::string>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size() && i < kMaxListedNames; ++i) {
    if (i) out += ", ";
    out += names[i];
  }
  if (names.size() > kMaxListedNames) out += fmt::format(" (+{})", names.size() - kMaxListedNames);
  return out;
}

}  // namespace

std::vector<std::string> status_lines(const MyGuild& mine) {
  if (!mine.guild) return {std::string(kNoGuild)};
  const protocol::Guild& g = *mine.guild;
  std::vector<std::string> names;
  names.reserve(std::min(g.members.size(), kMaxListedNames + 1));
  for (const protocol::GuildMember& m : g.members) names.push_back(m.name);
  std::vector<std::string> out{fmt::format("gilda «{}» — {} membri: {}", g.name, g.members.size(), listed(names))};
  if (!g.invites.empty()) out.push_back(fmt::format("inviti in sospeso: {}", listed(g.invites)));
  return out;
}

void send_commands(engine::MessageReader<ConsoleCommand> commands, engine::Res<MyGuild> guild,
                   engine::ResMut<console::ConsoleState> console, engine::Res<net::NetBridge> bridge) {
  using Sub = ConsoleCommand::Guild::Sub;
  for (const ConsoleCommand& c : commands.read()) {
    const auto* g = std::get_if<ConsoleCommand::Guild>(&c.value);
    if (!g) continue;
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
  if (!session->me && guild.read().guild) guild->guild.reset();
}

void GuildsPlugin::build(engine::App& app) const {
  app.init_resource<MyGuild>().add_message<GuildMsg>().add_message<ConsoleCommand>();
  app.init_resource<console::ConsoleState>();
  app.add_systems(engine::Update, engine::systems(send_commands, show_status, forget_on_session_end));
}

}  // namespace quarn::plugins::guilds
