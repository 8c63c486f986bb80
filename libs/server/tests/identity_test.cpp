/*
 * Checks the two kinds of text a player hands over on joining. A raw name goes through
 * sanitize_player_name and is compared with its cleaned form, while a password is turned into a
 * verifier that later guesses are matched against.
 */
#include <gtest/gtest.h>

#include "quarn/server/identity.hpp"

namespace quarn::server {
namespace {

TEST(PlayerName, IsTrimmedCleanedAndCappedInCharacters) {
  struct Case {
    std::string in;
    std::string out;
  };
  // The cap is 24 characters, not bytes: thirty a's are cut to 24, while 24 two-byte letters (48
  // bytes) pass whole. A name with nothing left after cleaning becomes Anon.
  const std::vector<Case> cases = {
      {"  Anna  ", "Anna"},
      {" \t \u3000", "Anon"},
      {"", "Anon"},
      {std::string(30, 'a'), std::string(24, 'a')},
      {"\u00e8\u00e8\u00e8\u00e8\u00e8\u00e8\u00e8\u00e8\u00e8\u00e8\u00e8\u00e8\u00e8\u00e8\u00e8\u00e8\u00e8\u00e8"
       "\u00e8\u00e8\u00e8\u00e8\u00e8\u00e8",
       "\u00e8\u00e8\u00e8\u00e8\u00e8\u00e8\u00e8\u00e8\u00e8\u00e8\u00e8\u00e8\u00e8\u00e8\u00e8\u00e8\u00e8\u00e8"
       "\u00e8\u00e8\u00e8\u00e8\u00e8\u00e8"},
      // Line breaks and escapes cannot forge log lines; bidi overrides cannot reorder them.
      {"Bob\n[info] fake line", "Bob[info] fake line"},
      {"Eve\x1b[31m", "Eve[31m"},
      {"\u202eevil\u202c name\u2066", "evil name"},
      {"Zoe\u200f", "Zoe"},
      // C1 controls (NEL too) and the line and paragraph separators end lines in some viewers.
      {"Al\u0085ice\u009b31m", "Alice31m"},
      {"Bob\u2028[info] fake\u2029", "Bob[info] fake"},
      {"\u0080\u009f", "Anon"},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_player_name(c.in), c.out) << c.in;
}

TEST(JoinPassword, VerifierAcceptsOnlyTheSamePassword) {
  auto v = make_password_verifier("Secret");
  ASSERT_TRUE(v.ok());
  EXPECT_TRUE(is_password_verifier(*v));
  // The verifier must not carry the clear password inside it.
  EXPECT_EQ(v->find("Secret"), std::string::npos);
  EXPECT_TRUE(password_matches(*v, "Secret"));
  EXPECT_FALSE(password_matches(*v, "secret"));
  EXPECT_FALSE(password_matches(*v, "Secret "));
  EXPECT_FALSE(password_matches("Secret", "Secret")) << "a clear text is never compared";
}

}  // namespace
}  // namespace quarn::server
