#pragma once
// Admission of new connections on a server endpoint: caps the handshakes in
// progress, in total and per source address, and asks clients to prove their
// address (a Retry) once many are in progress. Plain bookkeeping with no lock of
// its own: the endpoint calls it under its lock.

#include <cstddef>
#include <map>

#include <asio/ip/address.hpp>

#include "quarn/quic/quic.hpp"

namespace quarn::quic {

enum class Admission { Admit, Retry, Refuse };

class HandshakeGate {
 public:
  explicit HandshakeGate(HandshakeLimits limits) : limits_(limits) {}

  // `validated`: the Initial carried a valid Retry token for its address.
  Admission decide(const asio::ip::address& from, bool validated) const;
  void started(const asio::ip::address& from);
  void ended(const asio::ip::address& from);
  std::size_t in_progress() const { return total_; }

 private:
  static asio::ip::address key(const asio::ip::address& a);

  HandshakeLimits limits_;
  std::size_t total_ = 0;
  std::map<asio::ip::address, std::size_t> per_address_;  // at most max_handshakes entries
};

// Refuses limits that would let no client in, with the setting and its range.
core::Status check_limits(const HandshakeLimits& limits);

}  // namespace quarn::quic
