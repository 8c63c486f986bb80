#pragma once
// What other features use of the chat: the server's chat lines and notices
// as they reach the chat card (ChatMsgEvent, written by the network pump with
// their texts already cleaned), and the card's shared state (ChatUi): its
// history, the typed line and whether it holds the keyboard.

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <glm/vec2.hpp>

#include "quarn/core/log_limit.hpp"
#include "quarn/protocol/chat.hpp"

namespace quarn::plugins::chat {

struct ChatMsgEvent {
  struct Line {
    protocol::ChatLogLine line;
  };
  struct History {
    std::vector<protocol::ChatLogLine> lines;
  };
  struct Notice {
    std::string text;
  };
  std::variant<Line, History, Notice> value;
};

// Channel codes of a chat line: 0–3 are the wire's ChatChannel values, 255 a
// line without sender (a notice, or the client's answer to a typing mistake).
inline constexpr std::uint8_t kGlobalChannel = 0;
inline constexpr std::uint8_t kZoneChannel = 1;
inline constexpr std::uint8_t kGuildChannel = 2;
inline constexpr std::uint8_t kWhisperChannel = 3;
inline constexpr std::uint8_t kSystemChannel = 255;

// The history keeps the newest lines; the card shows ten of them.
inline constexpr std::size_t kMaxChatLines = 400;
inline constexpr std::size_t kShownLines = 10;
// The typed line holds at most this many characters (the server's own cap).
inline constexpr std::size_t kMaxTypedChars = 400;

struct ChatLine {
  std::string text;
  std::optional<std::string> from_name;  // none: a system line
  float time = 0.0f;                     // arrival, the engine's elapsed seconds
  std::uint8_t channel = kSystemChannel;
};

struct ChatUi {
  std::deque<ChatLine> lines;  // oldest first, at most kMaxChatLines
  std::string input;
  std::optional<std::string> whisper_target;
  std::uint64_t scroll = 0;  // newest lines scrolled out of view below; 0 follows the newest
  std::optional<glm::vec2> drag_grab;  // pointer offset from the card's left and bottom edges, UI px
  bool typing = false;                 // the typed line is open and holds the keyboard
  bool dirty = false;                  // the line rows must be rebuilt
  std::uint8_t channel = kZoneChannel;  // of plain typed lines
  core::LogLimiter received_log{20, 0.5};  // other players' lines, logged as they come
};

}  // namespace quarn::plugins::chat
