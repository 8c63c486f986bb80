#pragma once
// The channel from a detached worker thread to the frame: unbounded, never
// blocking, and able to tell the frame that every sender is gone (the worker
// ended), which the engine's channel does not. A send whose receiver is gone
// is dropped and reported false.

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace quarn::net {

namespace detail {
template <typename T>
struct WorkerChannelState {
  std::mutex mutex;
  std::deque<T> items;
  bool receiver_alive = true;
  std::atomic<int> senders{0};
};
}  // namespace detail

template <typename T>
class WorkerSender {
 public:
  explicit WorkerSender(std::shared_ptr<detail::WorkerChannelState<T>> s) : s_(std::move(s)) {
    s_->senders.fetch_add(1, std::memory_order_relaxed);
  }
  WorkerSender(const WorkerSender& o) : WorkerSender(o.s_) {}
  WorkerSender(WorkerSender&& o) noexcept : s_(std::move(o.s_)) {}
  WorkerSender& operator=(const WorkerSender&) = delete;
  WorkerSender& operator=(WorkerSender&&) = delete;
  ~WorkerSender() {
    if (s_) s_->senders.fetch_sub(1, std::memory_order_release);
  }

  bool send(T value) const {
    std::lock_guard lock(s_->mutex);
    if (!s_->receiver_alive) return false;
    s_->items.push_back(std::move(value));
    return true;
  }

 private:
  std::shared_ptr<detail::WorkerChannelState<T>> s_;
};

template <typename T>
class WorkerReceiver {
 public:
  explicit WorkerReceiver(std::shared_ptr<detail::WorkerChannelState<T>> s) : s_(std::move(s)) {}
  WorkerReceiver(WorkerReceiver&&) noexcept = default;
  WorkerReceiver& operator=(WorkerReceiver&& o) noexcept {
    close();
    s_ = std::move(o.s_);
    return *this;
  }
  ~WorkerReceiver() { close(); }

  enum class Poll { Item, Empty, Closed };
  // Closed only once every sender is gone and nothing is left to take.
  Poll try_recv(std::optional<T>& out) const {
    const bool senders_gone = s_->senders.load(std::memory_order_acquire) == 0;
    std::lock_guard lock(s_->mutex);
    if (!s_->items.empty()) {
      out.emplace(std::move(s_->items.front()));
      s_->items.pop_front();
      return Poll::Item;
    }
    return senders_gone ? Poll::Closed : Poll::Empty;
  }

 private:
  void close() {
    if (!s_) return;
    std::lock_guard lock(s_->mutex);
    s_->receiver_alive = false;
    s_->items.clear();
  }
  std::shared_ptr<detail::WorkerChannelState<T>> s_;
};

template <typename T>
std::pair<WorkerSender<T>, WorkerReceiver<T>> worker_channel() {
  auto s = std::make_shared<detail::WorkerChannelState<T>>();
  return {WorkerSender<T>(s), WorkerReceiver<T>(s)};
}

}  // namespace quarn::net
