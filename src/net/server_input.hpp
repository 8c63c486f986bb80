#pragma once
// What a server sends is outside input: every message is checked here once,
// on the network thread, before anything in the game sees it.
//
// - Texts lose their control characters (C0 but line feed and tab, DEL, C1):
//   a server cannot move the terminal's cursor, ring its bell or rewrite a log
//   line through a kick reason, a chat line or a name.
// - A message holding a number that is not finite (NaN, ±inf) anywhere is
//   refused whole: positions, sizes and rates reach the features finite.

#include <string>
#include <string_view>

#include "quarn/protocol/server_msg.hpp"

namespace quarn::net {

// `text` without its control characters; valid UTF-8 stays valid.
std::string clean_server_text(std::string_view text);

// Cleans every text of `msg` in place; false when it holds a non-finite number
// (the message is then to be dropped).
bool check_server_message(protocol::ServerMsg& msg);

}  // namespace quarn::net
