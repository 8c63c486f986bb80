#pragma once
// The server's own runtime: an io_context run by 2–8 named worker threads for
// the async tasks, and a separate pool for blocking work (account calls, steps,
// heavy commands). Owned by `ServerHandle`; destroying it stops every task.

#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <type_traits>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/use_awaitable.hpp>

#include "quarn/core/result.hpp"

namespace quarn::server {

// Available parallelism clamped to 2..8; 2 when it cannot be read (0).
unsigned worker_thread_count(unsigned available_parallelism);

class Runtime {
 public:
  explicit Runtime(unsigned workers);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::any_io_executor executor() { return io_.get_executor(); }
  asio::thread_pool& blocking_pool() { return blocking_; }
  unsigned workers() const { return static_cast<unsigned>(threads_.size()); }
  // Stops the workers and the blocking pool; idempotent.
  void stop();

 private:
  asio::io_context io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  asio::thread_pool blocking_;
  std::vector<std::thread> threads_;
};

// Runs `fn` on the blocking pool and resumes the awaiting coroutine (on its own
// executor) with its result; an exception inside becomes an error.
// Not a coroutine itself: the body is moved straight into the posted work.
template <typename F>
auto spawn_blocking(asio::thread_pool& pool, F fn) {
  using R = std::invoke_result_t<F>;
  return asio::async_initiate<decltype(asio::use_awaitable), void(core::Result<R>)>(
      [&pool](auto handler, F body) {
        auto ex = asio::get_associated_executor(handler);
        asio::post(pool, [handler = std::move(handler), body = std::move(body), ex]() mutable {
          std::optional<core::Result<R>> out;
          try {
            if constexpr (std::is_void_v<R>) {
              body();
              out.emplace();
            } else {
              out.emplace(body());
            }
          } catch (const std::exception& e) {
            out.emplace(core::Error(e.what()));
          }
          asio::post(ex, [handler = std::move(handler), r = std::move(*out)]() mutable {
            std::move(handler)(std::move(r));
          });
        });
      },
      asio::use_awaitable, std::move(fn));
}

}  // namespace quarn::server
