/*
 * Weighs a new handshake against the counts of those running, and keeps these counts in step
 * through started() and ended(), which must be called in pairs with the same address.
 */
#include "handshake_gate.hpp"

namespace quarn::quic {

asio::ip::address HandshakeGate::key(const asio::ip::address& a) {
  // An IPv4 client seen through a dual-stack socket counts as that IPv4 address.
  if (a.is_v6() && a.to_v6().is_v4_mapped()) return asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6());
  return a;
}

// Hard limits come first, so a valid token does not lift them. With max_handshakes 100 and
// retry_above 50, an unvalidated client is admitted at 49, gets a Retry at 50 and is refused at
// 100.
Admission HandshakeGate::decide(const asio::ip::address& from, bool validated) const {
  if (total_ >= limits_.max_handshakes) return Admission::Refuse;
  const auto it = per_address_.find(key(from));
  if (it != per_address_.end() && it->second >= limits_.max_handshakes_per_address) return Admission::Refuse;
  if (!validated && total_ >= limits_.retry_above) return Admission::Retry;
  return Admission::Admit;
}

void HandshakeGate::started(const asio::ip::address& from) {
  ++total_;
  ++per_address_[key(from)];
}

void HandshakeGate::ended(const asio::ip::address& from) {
  if (total_ > 0) --total_;
  const auto it = per_address_.find(key(from));
  if (it == per_address_.end()) return;
  // Erasing at zero keeps the map to addresses with a handshake running.
  if (--it->second == 0) per_address_.erase(it);
}

core::Status check_limits(const HandshakeLimits& limits) {
  if (limits.max_handshakes < 1) {
    return core::Error::format("max_handshakes: {} fuori dall'intervallo 1..", limits.max_handshakes);
  }
  if (limits.max_handshakes_per_address < 1) {
    return core::Error::format("max_handshakes_per_address: {} fuori dall'intervallo 1..",
                               limits.max_handshakes_per_address);
  }
  return core::ok();
}

}  // namespace quarn::quic
