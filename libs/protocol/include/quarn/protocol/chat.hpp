#pragma once
// Chat channels, one chat line as sent and logged, and the channel words of the
// chat input ("/g hello").

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "quarn/core/serial/codec.hpp"
#include "quarn/protocol/types.hpp"

namespace quarn::protocol {

enum class ChatChannel : std::uint8_t { Global, Zone, Guild, Whisper };

// "Global", "Zone", "Guild", "Whisper": how the chat log writes the channel.
std::string_view channel_name(ChatChannel c);

struct ChatLogLine {
  std::uint64_t seq = 0;
  double game_time = 0.0;
  std::uint64_t unix = 0;
  ChatChannel channel = ChatChannel::Global;
  PlayerId from{};
  std::string from_name;
  std::optional<std::string> to_name;
  std::string text;
  bool operator==(const ChatLogLine&) const = default;
  template <typename Ar>
  void serialize(Ar& ar) {
    ar(seq, game_time, unix, channel, from, from_name, to_name, text);
  }
};

// The channel chosen by a leading "/word" and the rest of the line, or none
// when the line does not start with a known channel word.
std::optional<std::pair<ChatChannel, std::string>> parse_chat_channel(std::string_view line);

}  // namespace quarn::protocol

namespace quarn::core::serial {
template <>
inline constexpr std::uint32_t kEnumCount<protocol::ChatChannel> = 4;
}  // namespace quarn::core::serial
