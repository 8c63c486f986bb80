#pragma once
// One simulated client of quarn-loadgen: it connects, signs in with a fresh
// Ed25519 key and then plays like a person would, a player or a spectator,
// until its time is up or the server closes it.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>

namespace quarn::tools::loadgen {

enum class ClientKind : std::uint8_t { Player, Spectator };

struct ClientPlan {
  ClientKind kind = ClientKind::Player;
  std::uint32_t index = 0;                  // names the client and seeds its choices
  asio::ip::udp::endpoint server;
  asio::ip::address local;                  // the loopback address it sends from
  std::chrono::steady_clock::time_point end;  // when it leaves by itself
  bool calm = false;
};

// What happened to one client; written only on its connection's strand, read
// once the run is over.
struct ClientOutcome {
  bool joined = false;            // welcomed by the server
  bool founded = false;           // a player whose town hall stands
  bool closed_by_server = false;  // the connection ended before the client left
  bool stalled = false;           // it left early: the server took no bytes for kSendTimeout
  std::string why;                // the server's reason, or the refusal of the join
  std::uint64_t bytes = 0;        // frames received, prefixes included
  std::uint32_t orders = 0;       // chops, moves, placements and chat lines sent
  std::uint32_t refused = 0;      // placements the server refused after the capital
  std::uint32_t buildings = 0;    // the player's own buildings seen, town hall and walls included
  std::vector<double> rtt_ms;     // ping round trips (players), at most kMaxRttSamples
};

inline constexpr std::size_t kMaxRttSamples = 4096;
inline constexpr std::chrono::seconds kSendTimeout{5};

// Runs the client to its end on `io`; the outcome is filled as it goes.
asio::awaitable<void> run_client(asio::io_context& io, ClientPlan plan, std::shared_ptr<ClientOutcome> out);

}  // namespace quarn::tools::loadgen
