#include "quarn/core/log_limit.hpp"

#include <gtest/gtest.h>

namespace quarn::core {
namespace {

TEST(LogLimiter, ABurstThenOnePerPeriodAndTheNextLineCountsWhatWasHeldBack) {
  LogLimiter limit(3, 1.0);
  // A flood at one instant: the burst passes, the rest is held back.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(limit.admit(10.0), 0u) << i;
  for (int i = 0; i < 1000; ++i) EXPECT_FALSE(limit.admit(10.0 + i * 1e-4)) << i;
  // A period later one line passes, saying how many were left out.
  EXPECT_EQ(limit.admit(11.2), 1000u);
  EXPECT_FALSE(limit.admit(11.3));
  EXPECT_EQ(limit.admit(12.3), 1u);
  // A long quiet refills the burst, no further.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(limit.admit(100.0), 0u) << i;
  EXPECT_FALSE(limit.admit(100.0));
  // A clock that goes back grants nothing.
  EXPECT_FALSE(limit.admit(50.0));

  EXPECT_EQ(left_out_note(0), "");
  EXPECT_EQ(left_out_note(1000), " (1000 righe simili tralasciate)");
}

TEST(LogLimiter, OutOfRangeSettingsFallBackToOneLinePerSecond) {
  LogLimiter limit(0, -5.0);
  EXPECT_EQ(limit.admit(0.0), 0u);
  EXPECT_FALSE(limit.admit(0.5));
  EXPECT_EQ(limit.admit(1.0), 1u);
}

}  // namespace
}  // namespace quarn::core
