#pragma once
// The server's chat: four channels (global, zone, guild, whisper), mutes, a
// rate limit per player, a history of the last 240 lines and one log file per
// UTC day in the save directory's "chat" folder (kept seven days). Everything
// runs with the world lock held by the caller, so lines are numbered, kept and
// logged in one order; delivery only queues messages.

#include <cstdint>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "quarn/protocol/client_msg.hpp"
#include "quarn/server/world_state.hpp"

namespace quarn::server {

inline constexpr std::size_t kChatTextMax = 400;   // characters kept of a line
inline constexpr std::size_t kChatRateLimit = 20;  // counted attempts per window
inline constexpr std::uint64_t kChatRateWindow = 60;
inline constexpr std::uint64_t kChatLogDays = 7;
// cos(1400 / 12742): the zone channel's reach around the sender's home.
inline constexpr double kZoneChatCos = 0.9939700469825192;

// A sliding window of counted attempts (unix seconds, oldest first): true,
// and this one counted, when fewer than `limit` fell in the last `secs`.
bool admit_in_window(std::deque<std::uint64_t>& window, std::uint64_t now, std::size_t limit, std::uint64_t secs);

// Player-typed text as the server keeps it: C0 and C1 controls dropped, at
// most `max_chars` characters, white space trimmed at both ends.
std::string clean_typed_text(std::string_view text, std::size_t max_chars);
// Characters (Unicode scalar values) of UTF-8 text.
std::size_t char_count(std::string_view utf8);

// One chat message of a connected player at `now_unix`: delivered, kept and
// logged, or refused with a notice to the sender, or dropped. True when delivered.
bool handle_chat_message(WorldState& world, const PlayerId& sender, const protocol::ClientMsg::Chat& msg,
                         std::uint64_t now_unix);

// Creates the log folder and turns logging on (a failure is logged and leaves it off).
void open_chat_log(WorldState& world, const std::filesystem::path& dir);
// Deletes the day files dated before the seventh day ahead of `now_unix`.
void prune_chat_logs(const ChatState& chat, std::uint64_t now_unix);
// Appends the line to its day's file (switching day and pruning first when the date changed).
void append_chat_log(ChatState& chat, const protocol::ChatLogLine& line, std::uint64_t now_unix);
// The line as the log writes it: one compact JSON object, no line feed.
std::string chat_log_json(const protocol::ChatLogLine& line);

}  // namespace quarn::server
