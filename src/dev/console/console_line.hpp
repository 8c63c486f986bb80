#pragma once
// The console's typing and its commands: key presses edit the line, Enter
// runs it. A line is checked against the player's role, then read as a staff
// command (forwarded to the server) or a client command; each accepted line
// gives one ConsoleCommand (or a pending map click) and an "ok", anything else
// a usage or refusal line. Pure over ConsoleState, for the plugin and tests.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "shared/console_types.hpp"
#include "quarn/engine/input.hpp"

namespace quarn::plugins::console {

// The typed line holds at most this many characters; further typing is dropped.
inline constexpr std::size_t kMaxInputChars = 400;

// Appends "> {line}" and the reply, keeping the newest eight lines.
void echo_reply(ConsoleState& state, std::string_view line, std::string reply);

// Runs one submitted line; the commands it gives go to `out`.
void run_line(ConsoleState& state, std::string_view typed, std::uint8_t role, std::vector<ConsoleCommand>& out);

// One keyboard event. `toggle` is true when its key is bound to the console
// action; `chat_typing` when the chat line holds the keyboard. Returns whether
// the console used the event (toggled, or typed into while open).
bool console_key(ConsoleState& state, const engine::KeyboardInput& key, bool toggle, bool chat_typing,
                 std::uint8_t role, std::vector<ConsoleCommand>& out);

// The help listing for a role, as its lines ("  /spawn <n> [kind] [gm] — …").
std::vector<std::string> help_lines(std::uint8_t role);
// The command words that start with the typed text (at most six), for the hint row.
std::vector<std::string_view> hint_words(std::string_view typed, std::uint8_t role);

}  // namespace quarn::plugins::console
