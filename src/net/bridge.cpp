/*
 * Carries events from the network thread to the game world and commands the other way, each
 * direction through a queue in a state shared by its two ends. Server messages are counted against
 * limits on number and bytes, and the room comes back when the world takes them out. Dropping the
 * event receiver makes later pushes do nothing. Dropping the command sender closes that direction
 * and waits a limited time for the thread to end.
 */
#include "net/bridge.hpp"

#include <algorithm>
#include <limits>
#include <thread>

#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>

#include "quarn/core/log.hpp"

namespace quarn::net {

std::optional<NetEvent> event_of(protocol::ServerMsg&& msg) {
  using S = protocol::ServerMsg;
  return std::visit(
      [](auto&& alt) -> std::optional<NetEvent> {
        using T = std::decay_t<decltype(alt)>;
        // These two yield no event, so NetEvent needs no alternative for them; any other message
        // is moved in unchanged.
        if constexpr (std::is_same_v<T, S::Kicked> || std::is_same_v<T, S::BalanceJson>) {
          return std::nullopt;
        } else {
          return NetEvent{std::move(alt)};
        }
      },
      std::move(msg.value));
}

void EventSender::push(NetEvent event) const {
  // The thread's own events skip the limits, so a full queue does not hold them back.
  if (!s_->receiver_alive.load(std::memory_order_relaxed)) return;
  s_->queue.enqueue(std::move(event));
}

bool EventSender::push_message(NetEvent event, std::size_t wire_bytes) const {
  // False is kept for a lack of room; with no receiver left the event is dropped and reported as
  // taken.
  if (!s_->receiver_alive.load(std::memory_order_relaxed)) return true;
  // At least 1: a wire size of 0 marks the thread's own events.
  const std::size_t bytes = std::clamp<std::size_t>(wire_bytes, 1, std::numeric_limits<std::uint32_t>::max());
  // A message that brings the total exactly to kMaxQueuedBytes still fits. A refused one leaves
  // both counters unchanged.
  if (s_->messages.load(std::memory_order_relaxed) >= kMaxQueuedEvents ||
      s_->bytes.load(std::memory_order_relaxed) + bytes > kMaxQueuedBytes) {
    return false;
  }
  event.wire_bytes = static_cast<std::uint32_t>(bytes);
  // Counted before it is queued: otherwise the receiver could give the room back first and wrap
  // the unsigned counters below zero.
  s_->messages.fetch_add(1, std::memory_order_relaxed);
  s_->bytes.fetch_add(bytes, std::memory_order_relaxed);
  s_->queue.enqueue(std::move(event));
  return true;
}

namespace {

// Gives back the room of forwarded messages the world took.
void release(detail::EventState& s, const NetEvent* events, std::size_t n) {
  // Summed first so that a whole batch costs one subtraction per counter. Wire sizes of 0, 120 and
  // 80 give back 2 messages and 200 bytes.
  std::size_t messages = 0, bytes = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (events[i].wire_bytes == 0) continue;
    ++messages;
    bytes += events[i].wire_bytes;
  }
  if (messages == 0) return;
  s.messages.fetch_sub(messages, std::memory_order_relaxed);
  s.bytes.fetch_sub(bytes, std::memory_order_relaxed);
}

}  // namespace

bool EventReceiver::try_recv(NetEvent& out) const {
  if (!s_->queue.try_dequeue(out)) return false;
  release(*s_, &out, 1);
  return true;
}

std::size_t EventReceiver::try_recv_bulk(NetEvent* out, std::size_t max) const {
  const std::size_t n = s_->queue.try_dequeue_bulk(out, max);
  release(*s_, out, n);
  return n;
}

EventReceiver& EventReceiver::operator=(EventReceiver&& o) noexcept {
  if (this != &o) {
    // The queue being left is marked dead, so its senders stop filling it.
    if (s_) s_->receiver_alive.store(false, std::memory_order_relaxed);
    s_ = std::move(o.s_);
  }
  return *this;
}

EventReceiver::~EventReceiver() {
  // A moved-from receiver holds no state and has nothing to mark.
  if (s_) s_->receiver_alive.store(false, std::memory_order_relaxed);
}

namespace {

bool wait_thread_end(const detail::CommandState& s, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  // The acquire load pairs with the release store in mark_thread_ended, so what the thread wrote
  // before that is visible once this returns true.
  while (!s.thread_ended.load(std::memory_order_acquire)) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace

CommandSender& CommandSender::operator=(CommandSender&& o) noexcept {
  if (this != &o) {
    // The old state moves into a local whose destructor closes it on leaving this block, so an
    // assignment can block as long as a destruction.
    CommandSender old(std::move(*this));
    s_ = std::move(o.s_);
  }
  return *this;
}

// Shuts down in steps: close, wake the thread so that it notices, and give it kNetThreadGrace to
// finish by itself. Only then is its io context stopped, with a second limited wait. A thread that
// never started is not waited for.
CommandSender::~CommandSender() {
  if (!s_) return;
  s_->closed.store(true, std::memory_order_release);
  s_->wake.try_send(asio::error_code{}, true);
  if (!s_->thread_started.load(std::memory_order_acquire)) return;
  if (wait_thread_end(*s_, kNetThreadGrace)) return;
  s_->io.stop();
  if (!wait_thread_end(*s_, kNetThreadEndWait)) {
    core::log("net")->warn("il thread di rete non si è fermato entro {} ms", (kNetThreadGrace + kNetThreadEndWait).count());
  }
}

bool CommandSender::send(NetCommand command) const {
  if (s_->thread_ended.load(std::memory_order_acquire)) return false;
  // Queued before the wake, so a receiver that wakes finds the command. True means queued, not
  // carried out.
  s_->queue.enqueue(std::move(command));
  s_->wake.try_send(asio::error_code{}, true);
  return true;
}

std::optional<NetCommand> CommandReceiver::try_recv() const {
  NetCommand c;
  if (s_->queue.try_dequeue(c)) return c;
  return std::nullopt;
}

asio::awaitable<void> CommandReceiver::wait() const {
  // Checked first, so work already queued is not slept on. The caller must look at the queue
  // afterwards, since a wake does not promise a command.
  if (s_->queue.size_approx() > 0 || closed()) co_return;
  co_await s_->wake.async_receive(asio::experimental::as_tuple(asio::use_awaitable));
}

void CommandReceiver::wake() const { s_->wake.try_send(asio::error_code{}, true); }

void CommandReceiver::mark_thread_started() const { s_->thread_started.store(true, std::memory_order_release); }

void CommandReceiver::mark_thread_ended() const {
  // Set before the queue is emptied, so that new sends are refused while the leftover commands are
  // destroyed.
  s_->thread_ended.store(true, std::memory_order_release);
  NetCommand dropped;
  while (s_->queue.try_dequeue(dropped)) {
  }
}

asio::awaitable<std::optional<NetCommand>> CommandReceiver::recv() const {
  for (;;) {
    if (auto c = try_recv()) co_return c;
    if (closed()) {
      // Commands pushed before the close still count.
      if (auto c = try_recv()) co_return c;
      co_return std::nullopt;
    }
    // One wake may stand for several commands or for none, so the loop rereads the queue each
    // time. as_tuple delivers a channel error as a value instead of throwing.
    co_await s_->wake.async_receive(asio::experimental::as_tuple(asio::use_awaitable));
  }
}

NetQueues make_net_queues() {
  // Each state lives until both of its ends are gone, so either side may be destroyed first.
  auto events = std::make_shared<detail::EventState>();
  auto commands = std::make_shared<detail::CommandState>();
  return {EventSender(events), EventReceiver(events), CommandSender(commands), CommandReceiver(commands)};
}

bool send_to_server(const NetBridge& bridge, protocol::ClientMsg msg) {
  return bridge.commands.send({NetCommand::Send{std::move(msg)}});
}

void request_connect(const NetBridge& bridge, SocketAddr addr, std::string name, std::optional<std::string> password,
                     std::optional<std::string> token, std::optional<quic::Bytes> server_cert) {
  bridge.commands.send({NetCommand::Connect{std::move(name), std::move(password), std::move(token), addr, false,
                                            std::move(server_cert)}});
}

}  // namespace quarn::net
