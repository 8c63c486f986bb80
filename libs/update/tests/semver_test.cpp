/*
 * Checks that version text is accepted whole or refused, and that parsed versions rank in the
 * right order. The ranking tests dereference the parse result directly, so their texts must be
 * ones the parser accepts.
 */
#include "quarn/update/semver.hpp"

#include <gtest/gtest.h>

namespace quarn::update {
namespace {

TEST(SemVer, ParsesOnlyWholeVersions) {
  for (const char* good : {"0.3.6", "10.20.30", "1.0.0-rc.1", "1.0.0-alpha-1.x", "1.0.0+2", "1.0.0-0.3.7+build.007"}) {
    EXPECT_TRUE(parse_semver(good)) << good;
  }
  // Leading zeros are refused in the numeric core and in "-01", though build metadata may hold
  // "007". The last entry has twenty digits, more than 64 bits can hold.
  for (const char* bad : {"v0.3.6", "0.3", "0.3.6.1", "01.2.3", "1.02.3", "1.2.03", "1.2.3-", "1.2.3-01", "1.2.3+",
                          "1.2.3-a..b", "1.2.3 ", "", "1.2.x", "1.2.3-é", "99999999999999999999.0.0"}) {
    EXPECT_FALSE(parse_semver(bad)) << bad;
  }
}

TEST(SemVer, PrecedenceFollowsTheStandard) {
  // Each version ranks strictly below the next one.
  const char* ladder[] = {"0.3.6-alpha", "0.3.6-alpha.1", "0.3.6-alpha.beta", "0.3.6-beta", "0.3.6-beta.2",
                          "0.3.6-beta.11", "0.3.6-rc.1", "0.3.6", "0.3.9", "0.3.10", "0.4.0", "1.0.0"};
  for (std::size_t i = 0; i + 1 < std::size(ladder); ++i) {
    EXPECT_TRUE(compare_precedence(*parse_semver(ladder[i]), *parse_semver(ladder[i + 1])) < 0) << ladder[i];
    // The swapped call catches a comparison that answers "less" whichever way round it is asked.
    EXPECT_TRUE(compare_precedence(*parse_semver(ladder[i + 1]), *parse_semver(ladder[i])) > 0) << ladder[i];
  }
  // Build metadata does not rank.
  EXPECT_TRUE(compare_precedence(*parse_semver("0.3.6+2"), *parse_semver("0.3.6")) == 0);
  EXPECT_TRUE(compare_precedence(*parse_semver("0.3.6+a"), *parse_semver("0.3.6+b")) == 0);
}

}  // namespace
}  // namespace quarn::update
