#include "quarn/server/client_queue.hpp"

#include <algorithm>
#include <cstring>

#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "quarn/core/log.hpp"

namespace quarn::server {
namespace {
// A run of copied frames starts small (most clients get a few messages at a
// time) and doubles up to this size; a frame that does not fit starts the next.
constexpr std::size_t kRunStart = 256;
constexpr std::size_t kRunBytes = 64 * 1024;

std::uint32_t frame_length(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
}  // namespace

namespace detail {

// One entry of the queue: a shared frame, or a run of frames copied in.
struct Segment {
  Frame shared;
  std::vector<std::uint8_t> run;
  std::size_t head = 0;  // bytes of `run` already taken one frame at a time
  std::uint64_t messages = 0;
  std::uint64_t held = 0;  // a held place (its id): nothing to take yet

  std::span<const std::uint8_t> bytes() const {
    if (shared) return *shared;
    return std::span<const std::uint8_t>(run).subspan(head);
  }
};

struct QueueState {
  std::string label;
  std::mutex mutex;
  std::deque<Segment> items;
  std::uint64_t places_held = 0;
  bool senders_gone = false;
  bool receiver_gone = false;
  // The consumer waits on this timer (made on its first wait, on its strand)
  // and is woken by a cancel posted there; `waiting` says a wake-up is due.
  std::optional<asio::steady_timer> timer;
  bool waiting = false;
  std::atomic<std::uint64_t> pending{0};
  std::atomic<std::uint64_t> pending_bytes{0};
  std::atomic<bool> closing{false};

  void taken(std::uint64_t messages, std::size_t bytes) {
    pending.fetch_sub(messages);
    pending_bytes.fetch_sub(bytes);
  }
};

namespace {

// The queues whose wake-up waits for this thread's outermost DeferredWakes.
struct Deferral {
  int depth = 0;
  std::vector<std::shared_ptr<QueueState>> queues;
};
thread_local Deferral deferral;

// Mutex held, a wake-up due. The cancel runs on the consumer's strand, where
// the timer lives.
void post_wake(const std::shared_ptr<QueueState>& s) {
  asio::post(s->timer->get_executor(), [s] {
    if (s->timer) s->timer->cancel();
  });
}

}  // namespace

// Mutex held.
void wake_locked(const std::shared_ptr<QueueState>& s) {
  if (!s->waiting) return;
  s->waiting = false;
  // Once per wait: `waiting` stays false until the consumer waits again.
  if (deferral.depth > 0) {
    deferral.queues.push_back(s);
  } else {
    post_wake(s);
  }
}

struct SenderLife {
  std::shared_ptr<QueueState> state;
  ~SenderLife() {
    if (!state) return;
    std::lock_guard lock(state->mutex);
    state->senders_gone = true;
    wake_locked(state);
  }
};

}  // namespace detail

DeferredWakes::DeferredWakes() { ++detail::deferral.depth; }

DeferredWakes::~DeferredWakes() {
  auto& d = detail::deferral;
  if (--d.depth > 0) return;
  auto queues = std::move(d.queues);
  d.queues.clear();
  for (const auto& s : queues) {
    std::lock_guard lock(s->mutex);
    // A consumer gone meanwhile took its timer with it.
    if (!s->timer) continue;
    try {
      detail::post_wake(s);
    } catch (...) {
      // Not posted: the next frame queued tries again.
      s->waiting = true;
    }
  }
}

namespace {

// Counts `count` frames of `size` bytes in all as pending; false (and the
// client marked closing, logged once) when the counters' caps refuse them.
bool admit(detail::QueueState& s, std::uint64_t size, std::uint64_t count = 1) {
  const std::uint64_t before = s.pending.fetch_add(count);
  const std::uint64_t bytes_before = s.pending_bytes.fetch_add(size);
  if (before + count <= kMaxPendingMessages && bytes_before + size <= kMaxPendingBytes) return true;
  s.taken(count, size);
  if (!s.closing.exchange(true)) {
    if (before + count > kMaxPendingMessages) {
      core::log("quarn_server")->warn("coda client piena ({}): connessione da chiudere: {}", kMaxPendingMessages, s.label);
    } else {
      core::log("quarn_server")
          ->warn("coda client piena ({} byte): connessione da chiudere: {}", kMaxPendingBytes, s.label);
    }
  }
  return false;
}

}  // namespace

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
  if (s.closing.load() || !admit(s, frame->size())) return;
  std::lock_guard lock(s.mutex);
  if (s.receiver_gone) return;
  s.items.push_back(detail::Segment{frame, {}, 0, 1});
  detail::wake_locked(client.state_);
}

void send_frame_body(const ClientSender& client, std::span<const std::uint8_t> body) {
  auto& s = *client.state_;
  const std::size_t size = 4 + body.size();
  if (s.closing.load() || !admit(s, size)) return;
  std::lock_guard lock(s.mutex);
  if (s.receiver_gone) return;
  detail::Segment* run = s.items.empty() ? nullptr : &s.items.back();
  if (run == nullptr || run->shared || run->held || run->run.size() + size > kRunBytes) {
    run = &s.items.emplace_back();
    run->run.reserve(std::max(kRunStart, size));
  }
  const auto n = static_cast<std::uint32_t>(body.size());
  const std::uint8_t prefix[4] = {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8),
                                  static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 24)};
  run->run.insert(run->run.end(), prefix, prefix + 4);
  run->run.insert(run->run.end(), body.begin(), body.end());
  ++run->messages;
  detail::wake_locked(client.state_);
}

HeldPlace hold_place(const ClientSender& client) {
  auto& s = *client.state_;
  std::lock_guard lock(s.mutex);
  HeldPlace place;
  if (s.receiver_gone) return place;
  place.state_ = client.state_;
  place.id_ = ++s.places_held;
  s.items.push_back(detail::Segment{nullptr, {}, 0, 0, place.id_});
  return place;
}

HeldPlace& HeldPlace::operator=(HeldPlace&& o) noexcept {
  if (this != &o) {
    release(std::nullopt);
    state_ = std::move(o.state_);
    id_ = o.id_;
  }
  return *this;
}

HeldPlace::~HeldPlace() { release(std::nullopt); }

void HeldPlace::fill(std::vector<std::uint8_t> frames, std::uint64_t count) {
  release(std::make_pair(std::move(frames), count));
}

void HeldPlace::release(std::optional<std::pair<std::vector<std::uint8_t>, std::uint64_t>> frames) {
  if (!state_) return;
  const auto state = std::move(state_);
  auto& s = *state;
  const bool keep = frames && frames->second > 0 && !s.closing.load() && admit(s, frames->first.size(), frames->second);
  std::lock_guard lock(s.mutex);
  const auto at = std::find_if(s.items.begin(), s.items.end(), [&](const detail::Segment& seg) { return seg.held == id_; });
  if (at == s.items.end()) {
    if (keep) s.taken(frames->second, frames->first.size());  // the consumer went: nothing to queue
    return;
  }
  if (keep) {
    at->held = 0;
    at->messages = frames->second;
    at->run = std::move(frames->first);
  } else {
    s.items.erase(at);
  }
  detail::wake_locked(state);
}

ClientReceiver::~ClientReceiver() {
  if (!state_) return;
  std::lock_guard lock(state_->mutex);
  state_->receiver_gone = true;
  state_->waiting = false;
  state_->items.clear();
  // On the consumer's strand, or after its executor stopped: the timer goes
  // with the consumer, not with the last sender.
  state_->timer.reset();
}

bool ClientReceiver::closing() const { return state_->closing.load(); }
const std::string& ClientReceiver::label() const { return state_->label; }

asio::awaitable<bool> ClientReceiver::wait() {
  auto ex = co_await asio::this_coro::executor;
  auto& s = *state_;
  for (;;) {
    {
      std::lock_guard lock(s.mutex);
      if (!s.items.empty() && !s.items.front().held) co_return true;
      if (s.senders_gone) co_return false;
      if (!s.timer) s.timer.emplace(ex, asio::steady_timer::time_point::max());
      s.waiting = true;
    }
    std::error_code ec;
    co_await s.timer->async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
}

std::vector<std::uint8_t> ClientReceiver::take(std::size_t max_bytes) {
  auto& s = *state_;
  std::vector<detail::Segment> batch;
  std::size_t total = 0;
  std::uint64_t messages = 0;
  {
    std::lock_guard lock(s.mutex);
    if (s.closing.load()) return {};
    while (!s.items.empty() && !s.items.front().held) {
      const std::size_t size = s.items.front().bytes().size();
      if (!batch.empty() && total + size > max_bytes) break;
      total += size;
      messages += s.items.front().messages;
      batch.push_back(std::move(s.items.front()));
      s.items.pop_front();
    }
  }
  s.taken(messages, total);
  if (batch.size() == 1 && !batch[0].shared && batch[0].head == 0) return std::move(batch[0].run);
  std::vector<std::uint8_t> out;
  out.reserve(total);
  for (const auto& seg : batch) {
    const auto b = seg.bytes();
    out.insert(out.end(), b.begin(), b.end());
  }
  return out;
}

std::optional<Frame> ClientReceiver::try_next() {
  auto& s = *state_;
  std::lock_guard lock(s.mutex);
  if (s.items.empty() || s.items.front().held) return std::nullopt;
  auto& front = s.items.front();
  Frame f;
  if (front.shared) {
    f = std::move(front.shared);
    front.messages = 0;
  } else {
    const auto* p = front.run.data() + front.head;
    const std::size_t n = 4 + frame_length(p);
    f = std::make_shared<const std::vector<std::uint8_t>>(p, p + n);
    front.head += n;
    --front.messages;
  }
  if (front.messages == 0) s.items.pop_front();
  s.taken(1, f->size());
  return f;
}

asio::awaitable<std::optional<Frame>> ClientReceiver::next() {
  const bool any = co_await wait();
  std::optional<Frame> f;
  if (any) f = try_next();
  co_return f;
}

}  // namespace quarn::server
