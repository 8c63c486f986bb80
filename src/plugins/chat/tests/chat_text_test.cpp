#include "plugins/chat/chat_text.hpp"

#include <gtest/gtest.h>

namespace quarn::plugins::chat {
namespace {

TEST(ChatText, ServerTextsAreCleanedAndBounded) {
  struct Case {
    std::string in;
    std::size_t max;
    std::string out;
  };
  const std::vector<Case> cases{
      {"ciao", 400, "ciao"},
      {"riga\nnuova\tcol\rx\x1b[2J", 400, "riga nuova col x [2J"},  // controls become spaces
      {"\xC2\x85" "fine", 400, " fine"},                           // C1 too
      {"\xE2\x80\xAE" "anna" "\xE2\x81\xA6" "x" "\xE2\x81\xA9", 400, "annax"},  // overrides and isolates dropped
      {"a\xFF" "b", 400, "a\xEF\xBF\xBD" "b"},                     // invalid UTF-8 shown as U+FFFD
      {"abcd", 4, "abcd"},                                          // exactly at the bound: kept whole
      {"abcde", 4, "abc…"},
      {"àèìòù", 3, "àè…"},
      {"x", 0, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(display_text(c.in, c.max), c.out) << c.in;

  // A 1 MiB line is cut to the server's own 400 characters (the marks not counted).
  const std::string huge(1 << 20, 'a');
  const std::string line = display_text(huge, kMaxShownText);
  EXPECT_EQ(scalar_count(line), kMaxShownText);
  EXPECT_TRUE(line.ends_with("…"));
  EXPECT_EQ(scalar_count(display_text(std::string(40, 'n'), kMaxShownName)), kMaxShownName);
}

}  // namespace
}  // namespace quarn::plugins::chat
