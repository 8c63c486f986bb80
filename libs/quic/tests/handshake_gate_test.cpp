#include "handshake_gate.hpp"

#include <gtest/gtest.h>

namespace quarn::quic {
namespace {

asio::ip::address ip(const char* text) { return asio::ip::make_address(text); }

TEST(HandshakeGate, CountsPerAddressAndFreesSlotsWhenHandshakesEnd) {
  HandshakeGate gate({.max_handshakes = 3, .max_handshakes_per_address = 2, .retry_above = 1});
  EXPECT_EQ(gate.decide(ip("10.0.0.1"), false), Admission::Admit);
  gate.started(ip("10.0.0.1"));
  // Above the threshold only a proven address gets in.
  EXPECT_EQ(gate.decide(ip("10.0.0.1"), false), Admission::Retry);
  EXPECT_EQ(gate.decide(ip("10.0.0.1"), true), Admission::Admit);
  gate.started(ip("10.0.0.1"));
  // The same IPv4 address seen through a dual-stack socket is the same client.
  EXPECT_EQ(gate.decide(ip("::ffff:10.0.0.1"), true), Admission::Refuse);
  EXPECT_EQ(gate.decide(ip("10.0.0.2"), true), Admission::Admit);
  gate.started(ip("10.0.0.2"));
  EXPECT_EQ(gate.decide(ip("10.0.0.3"), true), Admission::Refuse);  // endpoint full
  EXPECT_EQ(gate.in_progress(), 3u);

  gate.ended(ip("::ffff:10.0.0.1"));
  gate.ended(ip("10.0.0.2"));
  EXPECT_EQ(gate.in_progress(), 1u);
  EXPECT_EQ(gate.decide(ip("10.0.0.1"), true), Admission::Admit);
  EXPECT_EQ(gate.decide(ip("10.0.0.3"), true), Admission::Admit);
  gate.ended(ip("10.0.0.1"));
  gate.ended(ip("10.0.0.1"));  // more ends than starts leave the count at zero
  EXPECT_EQ(gate.in_progress(), 0u);
  EXPECT_EQ(gate.decide(ip("10.0.0.1"), false), Admission::Admit);
}

}  // namespace
}  // namespace quarn::quic
