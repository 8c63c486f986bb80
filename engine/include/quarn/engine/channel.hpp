#pragma once
// An unbounded multi-producer channel whose receiving end is polled by a system:
// background threads and tasks hand results back to the frame this way.
// send() and try_recv() never block for long (one short lock).

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace quarn::engine {

namespace detail {
template <typename T>
struct ChannelState {
  std::mutex mutex;
  std::deque<T> items;
  bool receiver_alive = true;
  std::size_t senders = 0;  // live Sender copies
};
}  // namespace detail

template <typename T>
class Sender {
 public:
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> s) : s_(std::move(s)) { attach(); }
  Sender(const Sender& o) : s_(o.s_) { attach(); }
  Sender(Sender&& o) noexcept : s_(std::move(o.s_)) {}
  Sender& operator=(const Sender& o) {
    if (this != &o) {
      detach();
      s_ = o.s_;
      attach();
    }
    return *this;
  }
  Sender& operator=(Sender&& o) noexcept {
    if (this != &o) {
      detach();
      s_ = std::move(o.s_);
    }
    return *this;
  }
  ~Sender() { detach(); }

  // False when the receiver is gone (the value is dropped).
  bool send(T value) const {
    std::lock_guard lock(s_->mutex);
    if (!s_->receiver_alive) return false;
    s_->items.push_back(std::move(value));
    return true;
  }

 private:
  void attach() {
    if (!s_) return;
    std::lock_guard lock(s_->mutex);
    ++s_->senders;
  }
  void detach() {
    if (!s_) return;
    std::lock_guard lock(s_->mutex);
    --s_->senders;
  }
  std::shared_ptr<detail::ChannelState<T>> s_;
};

template <typename T>
class Receiver {
 public:
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> s) : s_(std::move(s)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& o) noexcept {
    close();
    s_ = std::move(o.s_);
    return *this;
  }
  ~Receiver() { close(); }

  std::optional<T> try_recv() const {
    std::lock_guard lock(s_->mutex);
    if (s_->items.empty()) return std::nullopt;
    T v = std::move(s_->items.front());
    s_->items.pop_front();
    return v;
  }
  // Every sender is gone and nothing is left to receive: nothing will ever
  // arrive (a worker that ended without sending, or whose thread never ran).
  bool disconnected() const {
    std::lock_guard lock(s_->mutex);
    return s_->senders == 0 && s_->items.empty();
  }
  std::vector<T> drain() const {
    std::lock_guard lock(s_->mutex);
    std::vector<T> out(std::make_move_iterator(s_->items.begin()), std::make_move_iterator(s_->items.end()));
    s_->items.clear();
    return out;
  }

 private:
  void close() {
    if (!s_) return;
    std::lock_guard lock(s_->mutex);
    s_->receiver_alive = false;
    s_->items.clear();
  }
  std::shared_ptr<detail::ChannelState<T>> s_;
};

template <typename T>
std::pair<Sender<T>, Receiver<T>> channel() {
  auto s = std::make_shared<detail::ChannelState<T>>();
  return {Sender<T>(s), Receiver<T>(s)};
}

}  // namespace quarn::engine
