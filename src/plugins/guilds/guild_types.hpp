#pragma once
// The player's guild news from the server, for the guild status.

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

}  // namespace quarn::plugins::guilds
