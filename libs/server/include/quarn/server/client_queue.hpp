#pragma once
// One client's outgoing queue: many producers (any thread, never waiting), one
// consumer (the client's writer). Messages travel already framed, two ways: a
// frame shared by many queues (a broadcast encodes once and every client
// shares the bytes), or the bytes of a frame meant for this client alone,
// copied into runs of consecutive frames that the queue owns, so that a
// message to one client costs no allocation of its own.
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
#include <span>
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
class HeldPlace;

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
  friend void send_frame_body(const ClientSender&, std::span<const std::uint8_t>);
  friend class HeldPlace;
  friend HeldPlace hold_place(const ClientSender&);
  std::shared_ptr<detail::QueueState> state_;
  std::shared_ptr<detail::SenderLife> life_;
};

class ClientReceiver {
 public:
  ClientReceiver() = default;
  ClientReceiver(ClientReceiver&&) noexcept = default;
  ClientReceiver& operator=(ClientReceiver&&) noexcept = default;
  ~ClientReceiver();

  // Waits until a frame is waiting; false once every sender is gone and
  // nothing is left. Call from one strand only (the first call's executor is
  // the one woken, for the queue's whole life).
  asio::awaitable<bool> wait();
  // The frames waiting, in order, as one buffer to write: whole runs and
  // frames while they add up to at most `max_bytes`, and at least one. One
  // lock for the batch; a lone run is handed over without a copy. Empty when
  // nothing waits or the queue is closing.
  std::vector<std::uint8_t> take(std::size_t max_bytes);
  // The next frame, one at a time (tests and tools that read what was queued).
  asio::awaitable<std::optional<Frame>> next();
  std::optional<Frame> try_next();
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

// A place held in a queue for frames encoded later, away from the lock that
// decided them: whatever is queued after the place leaves after what fills
// it; the consumer stops at the place until then. A place the handle lets go
// of unfilled is given up (nothing takes its room).
class HeldPlace {
 public:
  HeldPlace() = default;
  HeldPlace(HeldPlace&& o) noexcept : state_(std::move(o.state_)), id_(o.id_) {}
  HeldPlace& operator=(HeldPlace&& o) noexcept;
  ~HeldPlace();
  // Puts these frames (each with its length prefix, one after the other) at
  // the place, counted against the queue's caps as if queued one by one.
  void fill(std::vector<std::uint8_t> frames, std::uint64_t count);

 private:
  friend HeldPlace hold_place(const ClientSender&);
  void release(std::optional<std::pair<std::vector<std::uint8_t>, std::uint64_t>> frames);
  std::shared_ptr<detail::QueueState> state_;
  std::uint64_t id_ = 0;
};
// An empty handle when the consumer is gone.
HeldPlace hold_place(const ClientSender& client);

// Never wait, never fail towards the caller. `send_frame` queues a frame that
// other queues may share; `send_frame_body` frames a body (at most
// protocol::kMaxFrameBody bytes) into the queue's own run of frames.
void send_frame(const ClientSender& client, const Frame& frame);
void send_frame_body(const ClientSender& client, std::span<const std::uint8_t> body);

// While one lives on a thread, the consumers of the queues that thread fills
// are woken when the outermost one ends, not frame by frame. Waking a consumer
// posts to its strand (often a system call to wake an idle thread): the world
// lock's holder, which fills hundreds of queues, does that after releasing the
// lock. What is queued, and in which order, is unchanged; only the wake-up
// waits. Not to be moved between threads.
class DeferredWakes {
 public:
  DeferredWakes();
  ~DeferredWakes();
  DeferredWakes(const DeferredWakes&) = delete;
  DeferredWakes& operator=(const DeferredWakes&) = delete;
};

}  // namespace quarn::server
