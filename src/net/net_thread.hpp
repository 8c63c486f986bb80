#pragma once
// Everything that runs on the network thread "quarn-net": one single-threaded
// Asio loop with the main task (serving the command queue), at most one game
// session at a time and the ping tasks of the server list.
//
// A session: QUIC with TLS 1.3 to the server (a certificate handed over by the
// embedded server's start is the only one accepted; a remote server's is
// taken as presented, since it makes a new one at every start), the one
// stream the server opens, the signed answer to its challenge, then frames
// both ways until the player leaves or the stream ends. Each stage that waits
// on the server has a time-out, so a silent server ends the attempt with a
// text instead of hanging. Events: exactly one of Welcome (then the forwarded
// messages and one Disconnected at the end), Rejected, or Disconnected.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "net/bridge.hpp"
#include "quarn/protocol/handshake.hpp"

namespace quarn::net {

struct NetThreadOptions {
  std::chrono::milliseconds quic_handshake{10000};
  // From the QUIC handshake to the server's reply to the Hello (the server may
  // ask the account service first, which takes up to 15 s).
  std::chrono::milliseconds game_handshake{30000};
  std::chrono::milliseconds write_timeout{20000};
  std::chrono::milliseconds idle_timeout{30000};  // a live session whose server says nothing ends
  // A Ping to the server this often keeps a quiet but healthy session alive
  // (the server answers Pong): a healthy server is heard at least this often,
  // which lets the loading screen notice a lost one within seconds.
  std::chrono::milliseconds keepalive{3000};
  std::chrono::milliseconds ping_timeout{3000};
  unsigned max_pings_in_flight = 4;
  std::size_t max_waiting_pings = 512;
};

// Texts of a session's end that are this client's own.
inline constexpr std::string_view kHandshakeTimedOut = "handshake scaduto";
// The server sent more than the game applies (the event queue's bound).
inline constexpr std::string_view kServerFlooding = "il server manda più messaggi di quanti il gioco ne applichi";

// The thread's body: runs the loop until the command queue closes.
void run_net_runtime(EventSender events, CommandReceiver commands, protocol::Identity identity,
                     NetThreadOptions options = {});

// Runs run_net_runtime on the detached thread "quarn-net"; dropping the
// command sender then waits for it to stop (bounded, bridge.hpp). False when
// the system refuses a new thread.
bool start_net_thread(EventSender events, CommandReceiver commands, protocol::Identity identity,
                      NetThreadOptions options = {});

// The main task.
asio::awaitable<void> run_client_connections(EventSender events, CommandReceiver commands,
                                             protocol::Identity identity, NetThreadOptions options);

// One session; the text of the step that failed, or none when it ended without
// an error (left, refused, kicked).
asio::awaitable<std::optional<std::string>> run_server_session(NetCommand::Connect connect,
                                                               const protocol::Identity& identity,
                                                               EventSender events, CommandReceiver commands,
                                                               NetThreadOptions options);

// Whole milliseconds of a duration, saturating at the 32-bit maximum.
std::uint32_t whole_millis(std::chrono::steady_clock::duration d);

}  // namespace quarn::net
