#include "ticks.hpp"

#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "quarn/server/runtime.hpp"
#include "quarn/server/server.hpp"

namespace quarn::server {
namespace {

// Waits for the next tick of a fixed schedule; late ticks fire at once, back to back.
asio::awaitable<void> next_tick(asio::steady_timer& timer, std::chrono::steady_clock::time_point& due,
                                std::chrono::steady_clock::duration period) {
  timer.expires_at(due);
  std::error_code ec;
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  due += period;
}

}  // namespace

asio::awaitable<void> jobs_tick(ContextPtr ctx) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  auto due = std::chrono::steady_clock::now();
  for (;;) {
    co_await next_tick(timer, due, kJobsPeriod);
    auto world = ctx->world;
    auto step = ctx->hooks.jobs_step;
    // A failure inside the step ends that step only.
    auto body = [world, step] { step(world); };
    (void)co_await spawn_blocking(*ctx->blocking, std::move(body));
  }
}

asio::awaitable<void> world_tick(ContextPtr ctx, std::optional<std::filesystem::path> save_dir) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  auto due = std::chrono::steady_clock::now();
  auto previous = due;
  std::uint64_t tick = 0;
  for (;;) {
    co_await next_tick(timer, due, kWorldPeriod);
    const auto now = std::chrono::steady_clock::now();
    const double dt = now > previous ? std::chrono::duration<double>(now - previous).count() : 0.0;
    previous = now;
    ++tick;
    const auto t0 = std::chrono::steady_clock::now();
    auto world = ctx->world;
    auto step = ctx->hooks.sim_step;
    auto body = [world, step, dt, tick] { return step(world, dt, tick); };
    auto due_save = co_await spawn_blocking(*ctx->blocking, std::move(body));
    const double ms = std::max(0.0, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    co_await off_transport(*ctx, [&] {
      WorldGuard w(*ctx->world);
      w->mean_step_ms = w->mean_step_ms == 0.0 ? ms : 0.9 * w->mean_step_ms + 0.1 * ms;
    });
    if (due_save.ok() && *due_save) {
      auto save = [world, ctx, save_dir] { save_world(world, ctx->hooks, save_dir); };
      (void)co_await spawn_blocking(*ctx->blocking, std::move(save));
    }
  }
}

}  // namespace quarn::server
