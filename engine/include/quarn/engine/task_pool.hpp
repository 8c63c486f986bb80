#pragma once
// Task pools: a fixed set of named worker threads running queued jobs.
//
// `ComputeTaskPool` serves frame-related work (chunk meshing, tile reads),
// `AsyncComputeTaskPool` longer background work (asset loads). A Task handle is
// polled from systems without blocking; dropping the handle cancels the task: a
// job not yet started is skipped, a running one may watch its CancelToken and its
// result is discarded. Blocking I/O that can take seconds belongs on a named
// thread (core::spawn_named) with a channel, not on a pool.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "quarn/engine/unique_function.hpp"

namespace quarn::engine {

class App;

class CancelToken {
 public:
  bool cancelled() const { return flag_ && flag_->load(std::memory_order_relaxed); }

 private:
  template <typename T>
  friend class Task;
  friend class TaskPool;
  std::shared_ptr<std::atomic<bool>> flag_;
};

namespace detail {
enum class TaskStatus : std::uint8_t { Pending, Done, Failed };
template <typename T>
struct TaskState {
  std::atomic<TaskStatus> status{TaskStatus::Pending};
  std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);
  std::optional<T> result;
};
}  // namespace detail

template <typename T>
class Task {
 public:
  Task() = default;
  explicit Task(std::shared_ptr<detail::TaskState<T>> s) : s_(std::move(s)) {}
  Task(Task&&) noexcept = default;
  Task& operator=(Task&& o) noexcept {
    cancel();
    s_ = std::move(o.s_);
    return *this;
  }
  ~Task() { cancel(); }

  bool valid() const { return s_ != nullptr; }
  bool is_finished() const { return s_ && s_->status.load(std::memory_order_acquire) != detail::TaskStatus::Pending; }
  // True when the job threw: it finished without a result.
  bool failed() const { return s_ && s_->status.load(std::memory_order_acquire) == detail::TaskStatus::Failed; }
  // Takes the result once it is ready; never blocks.
  std::optional<T> poll() {
    if (!s_ || s_->status.load(std::memory_order_acquire) != detail::TaskStatus::Done) return std::nullopt;
    auto out = std::move(s_->result);
    s_->result.reset();
    return out;
  }
  void cancel() {
    if (s_) s_->cancelled->store(true, std::memory_order_relaxed);
    s_.reset();
  }

 private:
  std::shared_ptr<detail::TaskState<T>> s_;
};

class TaskPool {
 public:
  TaskPool(std::string name, unsigned threads);
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // Queues f(); f may take a `const CancelToken&`. Returns the handle of its result.
  template <typename F>
  auto spawn(F f) {
    constexpr bool kWantsToken = std::is_invocable_v<F&, const CancelToken&>;
    using R = typename std::conditional_t<kWantsToken, std::invoke_result<F&, const CancelToken&>, std::invoke_result<F&>>::type;
    using Stored = std::conditional_t<std::is_void_v<R>, bool, R>;
    auto state = std::make_shared<detail::TaskState<Stored>>();
    CancelToken token;
    token.flag_ = state->cancelled;
    push([this, state, token, f = std::move(f)]() mutable {
      if (token.cancelled()) return;
      try {
        if constexpr (std::is_void_v<R>) {
          if constexpr (kWantsToken) f(token); else f();
          state->result = true;
        } else {
          if constexpr (kWantsToken) state->result = f(token); else state->result = f();
        }
        state->status.store(detail::TaskStatus::Done, std::memory_order_release);
      } catch (const std::exception& e) {
        note_failure(e.what());
        state->status.store(detail::TaskStatus::Failed, std::memory_order_release);
      } catch (...) {
        note_failure("eccezione sconosciuta");
        state->status.store(detail::TaskStatus::Failed, std::memory_order_release);
      }
    });
    return Task<Stored>(std::move(state));
  }

  unsigned thread_count() const { return static_cast<unsigned>(threads_.size()); }
  const std::string& name() const { return name_; }

 private:
  void push(UniqueFunction<void()> job);
  void worker();
  void note_failure(std::string_view what) const;

  std::string name_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<UniqueFunction<void()>> jobs_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// The two pools, as resources (shared so that assets and tasks can keep them alive).
struct ComputeTaskPool {
  std::shared_ptr<TaskPool> pool;
  template <typename F>
  auto spawn(F f) const {
    return pool->spawn(std::move(f));
  }
};
struct AsyncComputeTaskPool {
  std::shared_ptr<TaskPool> pool;
  template <typename F>
  auto spawn(F f) const {
    return pool->spawn(std::move(f));
  }
};

struct TaskPoolPlugin {
  unsigned compute_threads = 0;  // 0: from the machine's parallelism
  unsigned async_threads = 0;
  void build(App& app) const;
};

}  // namespace quarn::engine
