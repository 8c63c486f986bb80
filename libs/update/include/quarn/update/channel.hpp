#pragma once
// An unbounded channel with one sending and one receiving end, for a worker
// thread's results that a frame system polls. Sending never blocks; the
// receiver learns when the sender is gone; a value sent after the receiver is
// gone is dropped.

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace quarn::update {

template <typename T>
class Channel {
  struct State {
    std::mutex mutex;
    std::deque<T> queue;
    bool sender_alive = true;
    bool receiver_alive = true;
  };

 public:
  class Sender;
  class Receiver;
  static std::pair<Sender, Receiver> make() {
    auto s = std::make_shared<State>();
    return {Sender(s), Receiver(s)};
  }

  class Sender {
   public:
    Sender(Sender&&) noexcept = default;
    Sender& operator=(Sender&&) noexcept = default;
    ~Sender() {
      if (!state_) return;
      std::lock_guard lock(state_->mutex);
      state_->sender_alive = false;
    }
    // False when the receiving end is gone (the value is dropped).
    bool send(T value) const {
      std::lock_guard lock(state_->mutex);
      if (!state_->receiver_alive) return false;
      state_->queue.push_back(std::move(value));
      return true;
    }

   private:
    friend class Channel;
    explicit Sender(std::shared_ptr<State> s) : state_(std::move(s)) {}
    std::shared_ptr<State> state_;
  };

  class Receiver {
   public:
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&&) noexcept = default;
    ~Receiver() {
      if (!state_) return;
      std::lock_guard lock(state_->mutex);
      state_->receiver_alive = false;
      state_->queue.clear();
    }
    // The oldest waiting value, without blocking.
    std::optional<T> try_recv() const {
      std::lock_guard lock(state_->mutex);
      if (state_->queue.empty()) return std::nullopt;
      T v = std::move(state_->queue.front());
      state_->queue.pop_front();
      return v;
    }
    // True when nothing waits and the sender is gone: nothing more will come.
    bool closed() const {
      std::lock_guard lock(state_->mutex);
      return state_->queue.empty() && !state_->sender_alive;
    }

   private:
    friend class Channel;
    explicit Receiver(std::shared_ptr<State> s) : state_(std::move(s)) {}
    std::shared_ptr<State> state_;
  };

};

}  // namespace quarn::update
