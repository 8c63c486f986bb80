/*
 * Splits a typed chat line into a channel and its message, and gives each channel its English
 * name. The word after the slash is cut at white space, lowercased and looked up in a table of
 * aliases, so "/G hello" gives Global and "hello". A line without a slash or with an unlisted word
 * gives nullopt.
 */
#include "quarn/protocol/chat.hpp"

#include <array>

#include "quarn/protocol/text.hpp"

namespace quarn::protocol {

std::string_view channel_name(ChatChannel c) {
  switch (c) {
    case ChatChannel::Global: return "Global";
    case ChatChannel::Zone: return "Zone";
    case ChatChannel::Guild: return "Guild";
    case ChatChannel::Whisper: return "Whisper";
  }
  return "Global";
}

std::optional<std::pair<ChatChannel, std::string>> parse_chat_channel(std::string_view line) {
  if (line.size() < 2 || line[0] != '/') return std::nullopt;
  std::size_t end = 1;
  while (end < line.size() && !white_space_at(line, end)) ++end;
  // A slash followed directly by white space holds no word, as in "/ hello".
  if (end == 1) return std::nullopt;
  const std::string word = ascii_lower(line.substr(1, end - 1));
  struct Word {
    std::string_view word;
    ChatChannel channel;
  };
  static constexpr std::array<Word, 16> kWords = {{
      {"1", ChatChannel::Global}, {"g", ChatChannel::Global}, {"mondo", ChatChannel::Global},
      {"global", ChatChannel::Global}, {"2", ChatChannel::Zone}, {"z", ChatChannel::Zone},
      {"zone", ChatChannel::Zone}, {"vicinato", ChatChannel::Zone}, {"3", ChatChannel::Guild},
      {"c", ChatChannel::Guild}, {"gilda", ChatChannel::Guild}, {"guild", ChatChannel::Guild},
      {"r", ChatChannel::Whisper}, {"w", ChatChannel::Whisper}, {"whisper", ChatChannel::Whisper},
      {"sussurra", ChatChannel::Whisper},
  }};
  for (const auto& w : kWords) {
    if (w.word != word) continue;
    std::string text;
    if (end < line.size()) {
      // Steps by the byte width of each separator, since a Unicode space can take several bytes.
      // "/w  bob hi" gives Whisper with "bob hi": the name stays in the text.
      std::size_t i = end + white_space_at(line, end);
      while (i < line.size()) {
        const std::size_t ws = white_space_at(line, i);
        if (!ws) break;
        i += ws;
      }
      text = std::string(line.substr(i));
    }
    return std::pair{w.channel, std::move(text)};
  }
  return std::nullopt;
}

}  // namespace quarn::protocol
