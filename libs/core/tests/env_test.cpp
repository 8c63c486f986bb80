/*
 * Checks how the text of an environment variable becomes a switch or a number. Each case sets or
 * unsets the variable itself, because the environment belongs to the whole process and a value
 * would carry over.
 */
#include "quarn/core/env.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

namespace quarn::core {
namespace {

TEST(Env, FlagIsOnWhenSetAndNotExactlyZero) {
  struct Case { const char* value; bool on; };
  const Case cases[] = {{nullptr, false}, {"0", false}, {"", true}, {"1", true},
                        {"false", true}, {"00", true}, {" 0", true}};
  for (const auto& c : cases) {
    if (c.value) setenv("QUARN_TEST_FLAG", c.value, 1); else unsetenv("QUARN_TEST_FLAG");
    EXPECT_EQ(env_flag("QUARN_TEST_FLAG"), c.on) << (c.value ? c.value : "(unset)");
  }
  unsetenv("QUARN_TEST_FLAG");
}

TEST(Env, NumberThatDoesNotParseKeepsDefault) {
  struct Case { const char* value; double expected; };
  // Blanks around a number are accepted, but the whole text must be a finite number: "1.5x" and
  // "1e999" both give 2.5.
  const Case cases[] = {{nullptr, 2.5}, {"3", 3.0}, {" 4.25 ", 4.25}, {"+1e2", 100.0}, {"abc", 2.5},
                        {"1.5x", 2.5}, {"", 2.5}, {"inf", 2.5}, {"nan", 2.5}, {"1e999", 2.5}};
  for (const auto& c : cases) {
    if (c.value) setenv("QUARN_TEST_NUM", c.value, 1); else unsetenv("QUARN_TEST_NUM");
    EXPECT_EQ(env_number("QUARN_TEST_NUM", 2.5), c.expected) << (c.value ? c.value : "(unset)");
  }
  setenv("QUARN_TEST_NUM", "300", 1);
  EXPECT_EQ(env_number<std::uint8_t>("QUARN_TEST_NUM", 7), 7) << "out of range keeps default";
  setenv("QUARN_TEST_NUM", "-3", 1);
  // The range depends on the requested type: -3 does not fit unsigned and yields 9, but it fits
  // int.
  EXPECT_EQ(env_number<unsigned>("QUARN_TEST_NUM", 9u), 9u);
  EXPECT_EQ(env_number<int>("QUARN_TEST_NUM", 9), -3);
  unsetenv("QUARN_TEST_NUM");
}

}  // namespace
}  // namespace quarn::core
