#pragma once
// The bridge between the game world and the network thread "quarn-net".
//
// Two queues: commands from systems to the thread (connect, send one message,
// disconnect, ping servers), and events from the thread back to the world (the
// join's outcome, the end of a session with its text, ping results and one
// event per forwarded server message). Neither end ever waits for the other.
// Forwarded server messages are bounded (kMaxQueuedEvents, kMaxQueuedBytes of
// their frames): a server that sends faster than the frames apply is refused
// more (push_message fails, and the thread ends its session); the thread's own
// events always go in. `NetBridge` holds the world's ends; the network pump is the only
// reader of its events. Commands may be pushed from any system; events are
// pushed only from the network thread, so they keep the order of the stream.
// Dropping the world's ends closes them: the thread then ends its session the
// way a Disconnect does and stops. Dropping the command sender of a started
// thread waits for that stop, so that the thread never runs on into the end of
// the process: the session's goodbye gets `kNetThreadGrace`, then the loop is
// stopped, abandoning what still runs (pings, a handshake, an unanswered flush).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/io_context.hpp>
#include <concurrentqueue/concurrentqueue.h>

#include "net/socket_address.hpp"
#include "quarn/protocol/client_msg.hpp"
#include "quarn/protocol/handshake.hpp"
#include "quarn/protocol/server_msg.hpp"
#include "quarn/quic/quic.hpp"

namespace quarn::net {

struct NetCommand {
  // No default member initialisers in the first alternative: the variant is
  // default-constructed inside the enclosing class.
  struct Connect {
    std::string name;
    std::optional<std::string> password;
    std::optional<std::string> token;  // secret
    SocketAddr addr;
    bool spectate;
    // When set, the only certificate the server may present (the embedded server's own).
    std::optional<quic::Bytes> server_cert;
  };
  struct Send {
    protocol::ClientMsg msg;
  };
  // Leaves the session; `reason` is the text of its end (else "chiuso").
  struct Disconnect {
    std::optional<std::string> reason;
  };
  struct Ping {
    std::vector<SocketAddr> addrs;
  };
  std::variant<Connect, Send, Disconnect, Ping> value;
};

struct NetEvent {
  struct Welcome {
    protocol::Welcome welcome;
  };
  struct Rejected {
    std::string text;
  };
  struct Disconnected {
    std::string text;
  };
  struct PingResult {
    SocketAddr addr;
    std::uint32_t ms = 0;
  };
  using S = protocol::ServerMsg;
  std::variant<Welcome, Rejected, Disconnected, S::PlayerList, S::Clock, S::GameStarted, S::Pong, S::UnitsReset,
               S::Units, S::UnitsGone, S::VeinsReset, S::VeinAmounts, S::VeinsExhausted, S::BuildingsReset,
               S::Buildings, S::BuildingsGone, S::PlacementRejected, S::GuildState, S::GuildInvitation,
               S::GuildNotice, S::CommandReply, S::CameraTo, S::WeatherMarks, S::FelledTreesReset, S::TreesFelled,
               S::TreesRegrown, S::TerritoryAssigned, S::Territories, S::TerritoriesGone, S::Settlements,
               S::SettlementsGone, S::NavRegionCells, S::WorldPrepProgress, PingResult, S::ChatMessage,
               S::ChatHistory, S::Notice, S::PlayerDirectory>
      value;
  // The size of the frame a forwarded message came in (0: the thread's own event).
  std::uint32_t wire_bytes = 0;
};

// What may wait in the event queue between two frames.
inline constexpr std::size_t kMaxQueuedEvents = 50000;
inline constexpr std::size_t kMaxQueuedBytes = std::size_t{32} << 20;

// The event of a forwarded server message, its payload moved; none for the
// two messages the network thread handles itself (Kicked, BalanceJson).
std::optional<NetEvent> event_of(protocol::ServerMsg&& msg);

// How long the world's side lets a started thread finish before stopping its
// loop, and then waits for the stopped loop to return.
inline constexpr std::chrono::milliseconds kNetThreadGrace{500};
inline constexpr std::chrono::milliseconds kNetThreadEndWait{2000};

namespace detail {

struct EventState {
  moodycamel::ConcurrentQueue<NetEvent> queue;
  std::atomic<bool> receiver_alive{true};
  // Forwarded messages waiting, and their frames' bytes.
  std::atomic<std::size_t> messages{0};
  std::atomic<std::size_t> bytes{0};
};

// The network thread's event loop; its thread destroys what a stopped loop
// abandoned (shutdown) before it ends.
struct NetLoop : asio::io_context {
  using asio::io_context::io_context;
  using asio::io_context::shutdown;
};

// The command queue also owns the network thread's event loop, so that either
// end can outlive the other.
struct CommandState {
  NetLoop io{1};
  moodycamel::ConcurrentQueue<NetCommand> queue;
  std::atomic<bool> closed{false};
  std::atomic<bool> thread_started{false};  // a thread runs, or is about to run, the loop
  std::atomic<bool> thread_ended{false};    // nothing takes commands any more
  // A pending wake-up for the thread (capacity one: repeated pushes coalesce).
  asio::experimental::concurrent_channel<void(asio::error_code, bool)> wake{io.get_executor(), 1};
};

}  // namespace detail

// The thread's end of the event queue.
class EventSender {
 public:
  explicit EventSender(std::shared_ptr<detail::EventState> s) : s_(std::move(s)) {}
  // Dropped when the world's end is gone.
  void push(NetEvent event) const;
  // A forwarded server message that came in a frame of `wire_bytes`: false
  // (and not queued) when the queue holds kMaxQueuedEvents messages or
  // kMaxQueuedBytes already.
  bool push_message(NetEvent event, std::size_t wire_bytes) const;

 private:
  std::shared_ptr<detail::EventState> s_;
};

// The world's end of the event queue.
class EventReceiver {
 public:
  explicit EventReceiver(std::shared_ptr<detail::EventState> s) : s_(std::move(s)) {}
  EventReceiver(EventReceiver&&) noexcept = default;
  EventReceiver& operator=(EventReceiver&&) noexcept;
  ~EventReceiver();
  bool try_recv(NetEvent& out) const;
  // Up to `max` events at once, in order; the number taken.
  std::size_t try_recv_bulk(NetEvent* out, std::size_t max) const;

 private:
  std::shared_ptr<detail::EventState> s_;
};

// The world's end of the command queue.
class CommandSender {
 public:
  explicit CommandSender(std::shared_ptr<detail::CommandState> s) : s_(std::move(s)) {}
  CommandSender(CommandSender&&) noexcept = default;
  CommandSender& operator=(CommandSender&&) noexcept;
  // Closes the queue; with a started thread, returns once it has stopped
  // (after kNetThreadGrace its loop is stopped; a thread still running
  // kNetThreadEndWait later is logged and left).
  ~CommandSender();
  // Never waits; false (the command dropped) once the thread has ended.
  bool send(NetCommand command) const;

 private:
  std::shared_ptr<detail::CommandState> s_;
};

// The thread's end of the command queue.
class CommandReceiver {
 public:
  explicit CommandReceiver(std::shared_ptr<detail::CommandState> s) : s_(std::move(s)) {}
  asio::io_context& io() const { return s_->io; }
  std::optional<NetCommand> try_recv() const;
  bool closed() const { return s_->closed.load(std::memory_order_acquire); }
  // The next command; none once the world's end is gone and nothing is left.
  asio::awaitable<std::optional<NetCommand>> recv() const;
  // Returns after a command arrived, the world's end closed or wake() was called.
  asio::awaitable<void> wait() const;
  // Wakes a wait() (from the network thread, for its own reasons).
  void wake() const;
  // A thread takes this end: the sender's drop waits for it (set before the thread starts).
  void mark_thread_started() const;
  // Destroys the work a stopped loop left (it may hold this end, and so the
  // loop itself); the thread's last use of the loop.
  void shutdown_loop() const { s_->io.shutdown(); }
  // The thread is gone: later commands are dropped instead of queued.
  void mark_thread_ended() const;
  bool thread_ended() const { return s_->thread_ended.load(std::memory_order_acquire); }

 private:
  std::shared_ptr<detail::CommandState> s_;
};

struct NetQueues {
  EventSender event_tx;
  EventReceiver event_rx;
  CommandSender command_tx;
  CommandReceiver command_rx;
};
NetQueues make_net_queues();

// The world's ends (an engine resource).
struct NetBridge {
  EventReceiver events;
  CommandSender commands;
};

// Pushes one message for the server of the running session; false when it was
// dropped because the network thread has ended.
bool send_to_server(const NetBridge& bridge, protocol::ClientMsg msg);
// Pushes a connect command with `spectate` false.
void request_connect(const NetBridge& bridge, SocketAddr addr, std::string name, std::optional<std::string> password,
                     std::optional<std::string> token, std::optional<quic::Bytes> server_cert);

}  // namespace quarn::net
