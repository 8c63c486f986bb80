/*
 * Checks how a typed line is split into channel and text; channel words match in short or long
 * form and in either letter case.
 */
#include "quarn/protocol/chat.hpp"

#include <gtest/gtest.h>

namespace quarn::protocol {
namespace {

TEST(ChatChannelWords, PickChannelAndText) {
  using Out = std::optional<std::pair<ChatChannel, std::string>>;
  // Spaces after the word are skipped, but those at the end stay, and "bob" remains part of the
  // text.
  const std::pair<const char*, Out> cases[] = {
      {"/g hello", Out({ChatChannel::Global, "hello"})},
      {"/Sussurra   ciao", Out({ChatChannel::Whisper, "ciao"})},
      {"/GILDA", Out({ChatChannel::Guild, ""})},
      {"/w bob hi ", Out({ChatChannel::Whisper, "bob hi "})},
      {"/z\xE2\x80\x83near", Out({ChatChannel::Zone, "near"})},  // em space
      {"/x hi", std::nullopt},
      {"hello", std::nullopt},
      {"/", std::nullopt},
      {"/ hello", std::nullopt},
  };
  for (const auto& [line, expected] : cases) EXPECT_EQ(parse_chat_channel(line), expected) << line;
}

}  // namespace
}  // namespace quarn::protocol
