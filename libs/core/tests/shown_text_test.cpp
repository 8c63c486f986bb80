#include "quarn/core/shown_text.hpp"

#include <gtest/gtest.h>

namespace quarn::core {
namespace {

TEST(ShownText, OutsideTextsAreCleanedAndBounded) {
  struct Case {
    std::string in;
    ShownTextRules rules;
    std::string out;
  };
  const ShownTextRules one_line{400, false};
  const ShownTextRules lines{kUnboundedText, true};
  const std::vector<Case> cases{
      {"ciao", one_line, "ciao"},
      {"riga\nnuova\tcol\rx\x1b[2J", one_line, "riga nuova col x [2J"},  // controls become spaces
      {"riga\nnuova\tcol\rx\x1b[2J", lines, "riga\nnuova\tcol x [2J"},   // line breaks kept where asked
      {"uno\r\ndue\r", lines, "uno\ndue "},                                // "\r\n" is one break
      {"\xC2\x85" "fine", one_line, " fine"},                              // C1 too
      {"c1 \xc2\x9b" "2J", lines, "c1  2J"},                               // U+009B, the one-byte CSI
      {"\xE2\x80\xAE" "anna" "\xE2\x81\xA6" "x" "\xE2\x81\xA9", one_line, "annax"},  // overrides, isolates
      {"1\xE2\x80\x8F" "2\xD8\x9C" "3", one_line, "123"},           // right-to-left marks dropped
      {"\xE2\x80\x8E" "abc", one_line, "\xE2\x80\x8E" "abc"},       // the left-to-right mark stays
      {"a\xFF" "b", one_line, "a\xEF\xBF\xBD" "b"},                 // invalid UTF-8 shown as U+FFFD
      {"Caf\xc3\xa9 \xc2\xa0\xe2\x9a\xa0", lines, "Caf\xc3\xa9 \xc2\xa0\xe2\x9a\xa0"},  // é, no-break space, ⚠
      {"abcd", {4, false}, "abcd"},                                 // exactly at the bound: kept whole
      {"abcde", {4, false}, "abc…"},
      {"àèìòù", {3, false}, "àè…"},
      {"x", {0, false}, ""},
      {"", lines, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(shown_text(c.in, c.rules), c.out) << c.in;

  // A 1 MiB line is cut to 400 characters (the marks not counted).
  const std::string huge(1 << 20, 'a');
  const std::string line = shown_text(huge, 400);
  EXPECT_EQ(scalar_count(line), 400u);
  EXPECT_TRUE(line.ends_with("…"));
}

}  // namespace
}  // namespace quarn::core
