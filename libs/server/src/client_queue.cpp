#include "quarn/server/client_queue.hpp"

#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "quarn/core/log.hpp"

namespace quarn::server {
namespace detail {

struct QueueState {
  std::string label;
  std::mutex mutex;
  std::deque<Frame> items;
  bool senders_gone = false;
  bool receiver_gone = false;
  // The consumer's wake-up, set while it waits on an empty queue.
  std::shared_ptr<asio::steady_timer> waiting;
  std::atomic<std::uint64_t> pending{0};
  std::atomic<std::uint64_t> pending_bytes{0};
  std::atomic<bool> closing{false};

  std::optional<Frame> pop_locked() {
    if (items.empty()) return std::nullopt;
    Frame f = std::move(items.front());
    items.pop_front();
    pending.fetch_sub(1);
    pending_bytes.fetch_sub(f->size());
    return f;
  }

  void wake_locked() {
    if (waiting) {
      auto timer = std::move(waiting);
      waiting.reset();
      asio::post(timer->get_executor(), [timer] { timer->cancel(); });
    }
  }
};

struct SenderLife {
  std::shared_ptr<QueueState> state;
  ~SenderLife() {
    if (!state) return;
    std::lock_guard lock(state->mutex);
    state->senders_gone = true;
    state->wake_locked();
  }
};

}  // namespace detail

QueuePair new_client_queue(std::string label) {
  QueuePair pair;
  auto state = std::make_shared<detail::QueueState>();
  state->label = std::move(label);
  pair.sender.state_ = state;
  pair.sender.life_ = std::make_shared<detail::SenderLife>();
  pair.sender.life_->state = state;
  pair.receiver.state_ = state;
  return pair;
}

bool ClientSender::closing() const { return state_->closing.load(); }
std::uint64_t ClientSender::pending() const { return state_->pending.load(); }
std::uint64_t ClientSender::pending_bytes() const { return state_->pending_bytes.load(); }
bool ClientSender::receiver_gone() const {
  std::lock_guard lock(state_->mutex);
  return state_->receiver_gone;
}

void send_frame(const ClientSender& client, const Frame& frame) {
  auto& s = *client.state_;
  if (s.closing.load()) return;
  const std::uint64_t size = frame->size();
  const std::uint64_t before = s.pending.fetch_add(1);
  const std::uint64_t bytes_before = s.pending_bytes.fetch_add(size);
  if (before < kMaxPendingMessages && bytes_before + size <= kMaxPendingBytes) {
    std::lock_guard lock(s.mutex);
    if (s.receiver_gone) return;
    s.items.push_back(frame);
    s.wake_locked();
    return;
  }
  s.pending.fetch_sub(1);
  s.pending_bytes.fetch_sub(size);
  if (!s.closing.exchange(true)) {
    if (before >= kMaxPendingMessages) {
      core::log("quarn_server")->warn("coda client piena ({}): connessione da chiudere: {}", kMaxPendingMessages, s.label);
    } else {
      core::log("quarn_server")
          ->warn("coda client piena ({} byte): connessione da chiudere: {}", kMaxPendingBytes, s.label);
    }
  }
}

ClientReceiver::~ClientReceiver() {
  if (!state_) return;
  std::lock_guard lock(state_->mutex);
  state_->receiver_gone = true;
  state_->items.clear();
}

bool ClientReceiver::closing() const { return state_->closing.load(); }
const std::string& ClientReceiver::label() const { return state_->label; }

std::optional<Frame> ClientReceiver::try_next() {
  std::lock_guard lock(state_->mutex);
  return state_->pop_locked();
}

void ClientReceiver::take_waiting(std::vector<Frame>& out, std::size_t max_bytes) {
  auto& s = *state_;
  std::lock_guard lock(s.mutex);
  std::size_t bytes = 0;
  while (!s.items.empty() && !s.closing.load() && bytes + s.items.front()->size() <= max_bytes) {
    bytes += s.items.front()->size();
    out.push_back(*s.pop_locked());
  }
}

asio::awaitable<std::optional<Frame>> ClientReceiver::next() {
  auto ex = co_await asio::this_coro::executor;
  auto& s = *state_;
  for (;;) {
    std::shared_ptr<asio::steady_timer> timer;
    {
      std::lock_guard lock(s.mutex);
      if (auto f = s.pop_locked()) co_return f;
      if (s.senders_gone) co_return std::nullopt;
      timer = std::make_shared<asio::steady_timer>(ex);
      timer->expires_at(asio::steady_timer::time_point::max());
      s.waiting = timer;
    }
    std::error_code ec;
    co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
}

}  // namespace quarn::server
