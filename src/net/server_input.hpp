#pragma once
// What a server sends is outside input: every message is checked here once,
// on the network thread, before anything in the game sees it.
//
// - Texts go through core::shown_text, line feeds and tabs kept: a server
//   cannot move the terminal's cursor, ring its bell or rewrite a log line
//   through a kick reason, a chat line or a name. Each text is cut to what
//   its screen shows where the game takes it (the network pump).
// - A message holding a number that is not finite (NaN, ±inf) anywhere is
//   refused whole: positions, sizes and rates reach the features finite.

#include <string>
#include <string_view>

#include "quarn/protocol/server_msg.hpp"

namespace quarn::net {

// Cleans every text of `msg` in place; false when it holds a non-finite number
// (the message is then to be dropped).
bool check_server_message(protocol::ServerMsg& msg);

}  // namespace quarn::net
