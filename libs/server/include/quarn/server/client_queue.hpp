#pragma once
// One client's outgoing queue: many producers (any thread, never waiting), one
// consumer (the client's writer). Messages travel already framed, so one
// broadcast encodes once and every client shares the bytes.
//
// The queue is unbounded in memory but capped by counters: a client with 8192
// messages, or kMaxPendingBytes bytes, waiting is marked `closing`; every later
// message to it is dropped and its writer closes the connection.

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/steady_timer.hpp>

namespace quarn::server {

using Frame = std::shared_ptr<const std::vector<std::uint8_t>>;

inline constexpr std::uint64_t kMaxPendingMessages = 8192;
inline constexpr std::uint64_t kMaxPendingBytes = 64ull << 20;

namespace detail {
struct QueueState;
struct SenderLife;
}  // namespace detail

struct QueuePair;
QueuePair new_client_queue(std::string label);

// The sending side; cheap to copy, copies share everything. The queue closes for
// the consumer when the last copy is dropped.
class ClientSender {
 public:
  ClientSender() = default;
  bool closing() const;
  std::uint64_t pending() const;
  std::uint64_t pending_bytes() const;
  // True once the writer has dropped its receiving side.
  bool receiver_gone() const;
  bool valid() const { return state_ != nullptr; }

 private:
  friend struct QueuePair;
  friend QueuePair new_client_queue(std::string);
  friend void send_frame(const ClientSender&, const Frame&);
  std::shared_ptr<detail::QueueState> state_;
  std::shared_ptr<detail::SenderLife> life_;
};

class ClientReceiver {
 public:
  ClientReceiver() = default;
  ClientReceiver(ClientReceiver&&) noexcept = default;
  ClientReceiver& operator=(ClientReceiver&&) noexcept = default;
  ~ClientReceiver();

  // The next frame; none when every sender is gone. Call from one strand only.
  asio::awaitable<std::optional<Frame>> next();
  // A frame already waiting, without waiting for one.
  std::optional<Frame> try_next();
  // Moves the frames already waiting into `out`, in order, while their sizes
  // add up to at most `max_bytes`: one lock for a whole batch. Takes nothing
  // once the queue is closing.
  void take_waiting(std::vector<Frame>& out, std::size_t max_bytes);
  bool closing() const;
  const std::string& label() const;

 private:
  friend struct QueuePair;
  friend QueuePair new_client_queue(std::string);
  std::shared_ptr<detail::QueueState> state_;
};

struct QueuePair {
  ClientSender sender;
  ClientReceiver receiver;
};

// `label` names the client in the log line of a full queue ("Anna [0aff007b]").
QueuePair new_client_queue(std::string label = {});

// Never waits, never fails towards the caller.
void send_frame(const ClientSender& client, const Frame& frame);

}  // namespace quarn::server
