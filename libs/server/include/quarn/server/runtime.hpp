#pragma once
// The server's own runtime: 2–8 named worker threads for the async tasks, each
// running an io_context of its own, a pool for blocking work (world-lock
// sections, heavy commands), two threads for the ticks' steps (which never
// queue behind the clients' messages) and a small bounded pool for
// admission work (password hashing, account calls), so that a flood of joining
// peers never delays the players already in the world. Owned by
// `ServerHandle`; destroying it stops every task.
//
// Blocking work goes through `run_blocking`, with one rule for exceptions:
// what the work throws is caught on the pool thread and rethrown, unchanged,
// in the coroutine that awaits it (a FatalError stays fatal and ends that task
// through its guard; other failures are the caller's to catch).
//
// A lambda that captures by value is named before it is awaited on: GCC 12
// destroys the captures of a temporary lambda inside a co_await expression
// twice. Lambdas that capture only references are safe as temporaries.

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

namespace quarn::server {

// Available parallelism clamped to 2..8; 2 when it cannot be read (0).
unsigned worker_thread_count(unsigned available_parallelism);

namespace detail {
// Posts `body` to `pool`; `handler` then runs on its own executor with the
// exception the body threw (or none) and, for a value, the value.
template <typename R, typename Handler, typename F>
void post_blocking(asio::thread_pool& pool, Handler handler, F body) {
  auto ex = asio::get_associated_executor(handler);
  asio::post(pool, [handler = std::move(handler), body = std::move(body), ex]() mutable {
    std::exception_ptr error;
    if constexpr (std::is_void_v<R>) {
      try {
        body();
      } catch (...) {
        error = std::current_exception();
      }
      asio::post(ex, [handler = std::move(handler), error]() mutable { std::move(handler)(error); });
    } else {
      std::optional<R> out;
      try {
        out.emplace(body());
      } catch (...) {
        error = std::current_exception();
      }
      asio::post(ex, [handler = std::move(handler), error, out = std::move(out)]() mutable {
        std::move(handler)(error, std::move(out));
      });
    }
  });
}
}  // namespace detail

// Runs `fn` on `pool` and resumes the awaiting coroutine, on its own executor,
// with the result; an exception inside is rethrown there.
template <typename F>
asio::awaitable<std::invoke_result_t<F&>> run_blocking(asio::thread_pool& pool, F fn) {
  using R = std::invoke_result_t<F&>;
  if constexpr (std::is_void_v<R>) {
    co_await asio::async_initiate<decltype(asio::use_awaitable), void(std::exception_ptr)>(
        [&pool](auto handler, F body) { detail::post_blocking<void>(pool, std::move(handler), std::move(body)); },
        asio::use_awaitable, std::move(fn));
  } else {
    auto out = co_await asio::async_initiate<decltype(asio::use_awaitable), void(std::exception_ptr, std::optional<R>)>(
        [&pool](auto handler, F body) { detail::post_blocking<R>(pool, std::move(handler), std::move(body)); },
        asio::use_awaitable, std::move(fn));
    co_return std::move(*out);
  }
}

// A pool that takes at most `capacity` pieces of work at a time (running and
// waiting); beyond that it refuses instead of queueing.
class BoundedPool {
 public:
  BoundedPool(unsigned threads, unsigned capacity) : pool_(threads), capacity_(std::max(capacity, threads)) {}
  asio::thread_pool& pool() { return pool_; }

  // A place for one piece of work, held until the work has ended.
  class Slot {
   public:
    explicit Slot(BoundedPool* owner) : owner_(owner) {}
    Slot(Slot&& o) noexcept : owner_(std::exchange(o.owner_, nullptr)) {}
    Slot& operator=(Slot&&) = delete;
    ~Slot() {
      if (owner_) owner_->in_flight_.fetch_sub(1);
    }

   private:
    BoundedPool* owner_;
  };
  // None when the pool is full.
  std::optional<Slot> reserve() {
    unsigned now = in_flight_.load();
    do {
      if (now >= capacity_) return std::nullopt;
    } while (!in_flight_.compare_exchange_weak(now, now + 1));
    return Slot(this);
  }
  unsigned in_flight() const { return in_flight_.load(); }
  void stop() {
    pool_.stop();
    pool_.join();
  }

 private:
  asio::thread_pool pool_;
  unsigned capacity_;
  std::atomic<unsigned> in_flight_{0};
};

struct RuntimeOptions {
  unsigned workers = 2;
  unsigned admission_threads = 2;
  unsigned admission_capacity = 16;
};

class Runtime {
 public:
  explicit Runtime(RuntimeOptions options);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // The first worker's: the endpoint, the ticks and the server-wide tasks.
  asio::any_io_executor executor() { return shards_.front()->get_executor(); }
  // The workers after the first (all of them when there is only one), for
  // connections, taken in turn by the endpoint. Every step of a connection
  // (its packets once handed over, its coroutines, its writes) runs on its
  // worker's thread: no idle worker is woken to run the next one, as a shared
  // io_context does with every queued handler.
  std::vector<asio::any_io_executor> connection_executors();
  asio::thread_pool& blocking_pool() { return blocking_; }
  // The world tick's and the jobs tick's steps, one thread each.
  asio::thread_pool& tick_pool() { return ticks_; }
  BoundedPool& admission_pool() { return admission_; }
  unsigned workers() const { return static_cast<unsigned>(shards_.size()); }
  // Stops the workers and the pools; idempotent.
  void stop();

 private:
  // An io_context that can drop its pending handlers before any context's
  // services go (io objects of one worker are held by tasks of another).
  struct Shard : asio::io_context {
    Shard() : asio::io_context(1) {}
    void drop_pending() { shutdown(); }
  };
  std::vector<std::unique_ptr<Shard>> shards_;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  asio::thread_pool blocking_;
  asio::thread_pool ticks_{2};
  BoundedPool admission_;
  std::vector<std::thread> threads_;
};

}  // namespace quarn::server
