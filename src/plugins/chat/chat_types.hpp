#pragma once
// Chat lines and notices from the server, for the chat window.

#include <string>
#include <variant>
#include <vector>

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

}  // namespace quarn::plugins::chat
