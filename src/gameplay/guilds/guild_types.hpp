#pragma once
// What other features use of the guilds: the server's guild news (GuildMsg,
// written by the network pump with its texts cleaned) and the player's guild
// as the server last reported it (MyGuild; the fog shares vision with its
// members). MyGuild is emptied when the session ends, so a next server never
// sees the last one's members.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "quarn/protocol/server_msg.hpp"

namespace quarn::plugins::guilds {

struct GuildMsg {
  struct State {
    std::optional<protocol::Guild> guild;
  };
  struct Invitation {
    std::string guild;
    std::string from;
  };
  struct Notice {
    std::string text;
  };
  std::variant<State, Invitation, Notice> value;
};

// "/guild …".
struct GuildCommand {
  enum class Sub : std::uint8_t { Status, Create, Invite, Accept, Leave };
  Sub sub = Sub::Status;
  std::string arg;  // the guild's or the player's name
};

struct MyGuild {
  std::optional<protocol::Guild> guild;
};

}  // namespace quarn::plugins::guilds
