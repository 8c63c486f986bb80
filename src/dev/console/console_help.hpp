#pragma once
// The console's help table: usage, description and the least role of every
// client command, in listing order.

#include <array>
#include <cstdint>
#include <string_view>

#include "quarn/protocol/admin.hpp"

namespace quarn::plugins::console {

extern const std::array<protocol::CommandHelp, 23> CONSOLE_HELP;

// The usage text up to its first space ("/place" of "/place <warehouse|house>").
std::string_view command_word(const protocol::CommandHelp& row);
// The row of a command word: the client table first, then the staff table.
const protocol::CommandHelp* find_help(std::string_view word);
// "user", "gm", "admin", "superadmin"; roles above 3 read as superadmin.
std::string_view role_display(std::uint8_t role);

}  // namespace quarn::plugins::console
