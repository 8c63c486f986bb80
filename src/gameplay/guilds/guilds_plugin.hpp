#pragma once
// The client side of guilds: "/guild create|invite|accept|leave" typed in the
// console go to the server as they are (every rule lives there), the bare
// "/guild" answers from the last reported state, and the server's state,
// invitations and notices come back into MyGuild and the console's lines.

#include <string>
#include <vector>

#include "gameplay/guilds/guild_types.hpp"
#include "net/bridge.hpp"
#include "shared/console_types.hpp"
#include "shared/session.hpp"
#include "quarn/engine/app.hpp"
#include "quarn/engine/message.hpp"
#include "quarn/engine/system.hpp"

namespace quarn::plugins::guilds {

// Member and invitation lists show at most this many names, then "(+N)".
inline constexpr std::size_t kMaxListedNames = 50;
inline constexpr std::string_view kNoGuild = "non sei in nessuna gilda (/guild create <nome>)";

// The console's answer to a bare "/guild".
std::vector<std::string> status_lines(const MyGuild& guild);

void send_commands(engine::MessageReader<GuildCommand> commands, engine::Res<MyGuild> guild,
                   engine::ResMut<console::ConsoleState> console, engine::Res<net::NetBridge> bridge);
void show_status(engine::MessageReader<GuildMsg> news, engine::ResMut<MyGuild> guild,
                 engine::ResMut<console::ConsoleState> console);
// The session ended (the pump forgot the player's id): the guild goes with it.
void forget_on_session_end(engine::Res<game::Session> session, engine::ResMut<MyGuild> guild);

struct GuildsPlugin {
  void build(engine::App& app) const;
};

}  // namespace quarn::plugins::guilds
