/*
 * Checks that a staff clock command passes the message check when the numbers it carries are
 * finite and fails when one is NaN or infinite; a field left out does no harm.
 */
#include <gtest/gtest.h>

#include <limits>

#include "quarn/server/dispatch.hpp"

namespace quarn::server {
namespace {

using protocol::AdminCommand;
using protocol::ClientMsg;

TEST(DispatchSanity, StaffClockCommandsKeepTheClockAFiniteTime) {
  const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    std::optional<double> game_time, speed;
    bool sane;
  };
  // The last case pairs an infinite time with a good speed: one bad field is enough.
  for (const Case c : {Case{std::nullopt, 60.0, true}, Case{1000.0, std::nullopt, true}, Case{nan, std::nullopt, false},
                       Case{std::nullopt, inf, false}, Case{-inf, 1.0, false}}) {
    const ClientMsg msg{ClientMsg::Admin{AdminCommand{AdminCommand::Clock{c.game_time, c.speed}}}};
    EXPECT_EQ(client_message_is_sane(msg), c.sane) << c.game_time.value_or(0) << " " << c.speed.value_or(0);
  }
}

}  // namespace
}  // namespace quarn::server
