#pragma once
// The console's typing and its commands: key presses edit the line, Enter
// runs it. A line's word is looked up in the registry (console_registry.hpp),
// checked against the player's role and handed to its command's handler; each
// accepted line gives its messages (or a pending map click) and a reply,
// anything else a usage or refusal line. Pure over ConsoleState, for the
// plugin and tests.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "shared/console_registry.hpp"
#include "quarn/engine/input.hpp"

namespace quarn::plugins::console {

// The typed line holds at most this many characters; further typing is dropped.
inline constexpr std::size_t kMaxInputChars = 400;

// Appends "> {line}" and the reply, keeping the newest eight lines.
void echo_reply(ConsoleState& state, std::string_view line, std::string reply);

// Runs one submitted line; the messages it gives go to `out`.
void run_line(const ConsoleRegistry& registry, ConsoleState& state, std::string_view typed, std::uint8_t role,
              std::vector<ConsoleMessage>& out);

// One keyboard event. `toggle` is true when its key is bound to the console
// action; `chat_typing` when the chat line holds the keyboard. Returns whether
// the console used the event (toggled, or typed into while open).
bool console_key(const ConsoleRegistry& registry, ConsoleState& state, const engine::KeyboardInput& key, bool toggle,
                 bool chat_typing, std::uint8_t role, std::vector<ConsoleMessage>& out);

// The help listing for a role, as its lines ("  /spawn <n> [kind] [gm] — …").
std::vector<std::string> help_lines(const ConsoleRegistry& registry, std::uint8_t role);
// The command words that start with the typed text (at most six), for the hint row.
std::vector<std::string_view> hint_words(const ConsoleRegistry& registry, std::string_view typed, std::uint8_t role);
// "user", "gm", "admin", "superadmin"; roles above 3 read as superadmin.
std::string_view role_display(std::uint8_t role);

}  // namespace quarn::plugins::console
