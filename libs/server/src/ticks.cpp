#include "ticks.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "admin_commands.hpp"
#include "quarn/core/log.hpp"
#include "quarn/server/runtime.hpp"
#include "quarn/server/server.hpp"
#include "quarn/server/wall_clock.hpp"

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

// One step on `pool`. A failure ends that step only: a fatal one is reported
// (once), any other is logged; the tick goes on at its next period.
template <typename F>
asio::awaitable<std::optional<std::invoke_result_t<F&>>> run_step(ServerContext& ctx, asio::thread_pool& pool,
                                                                  const char* task, F body) {
  try {
    co_return co_await run_blocking(pool, std::move(body));
  } catch (const FatalError& e) {
    ctx.fatal->record(task, e.what());
  } catch (const std::exception& e) {
    core::log("quarn_server")->warn("{}: passo non riuscito: {}", task, e.what());
  }
  co_return std::nullopt;
}

double elapsed_ms(std::chrono::steady_clock::time_point since) {
  return std::max(0.0, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count());
}

asio::awaitable<void> periodic_save(ContextPtr ctx, std::optional<std::filesystem::path> save_dir) {
  auto save = [ctx, save_dir] {
    (void)save_world(*ctx, save_dir, SaveRequest::Periodic);  // a failure is logged there
    return true;
  };
  (void)co_await run_step(*ctx, *ctx->blocking, "salvataggio", std::move(save));
}

}  // namespace

asio::awaitable<void> jobs_tick(ContextPtr ctx) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  auto due = std::chrono::steady_clock::now();
  for (;;) {
    co_await next_tick(timer, due, kJobsPeriod);
    // Named: GCC 12 destroys a lambda's captures twice when the lambda is a
    // temporary inside a co_await expression.
    auto body = [world = ctx->world, nav = ctx->nav, step = ctx->hooks.jobs_step] {
      const SharedWorld::Priority first(*world);
      step(world, *nav);
      return true;
    };
    const auto t0 = std::chrono::steady_clock::now();
    (void)co_await run_step(*ctx, tick_pool(*ctx), "jobs_tick", std::move(body));
    ctx->ticks.record_jobs_tick(elapsed_ms(t0));
    // The next joins go in between two steps: a late step lets fewer in.
    ctx->joins->open_turn();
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
    co_await tick_shutdown_countdown(ctx, save_dir, now_unix_secs());
    const auto t0 = std::chrono::steady_clock::now();
    // A failed step counts as no save being due.
    auto body = [world = ctx->world, nav = ctx->nav, step = ctx->hooks.sim_step, dt, tick] {
      const SharedWorld::Priority first(*world);
      return step(world, *nav, dt, tick);
    };
    const auto due_save = co_await run_step(*ctx, tick_pool(*ctx), "world_tick", std::move(body));
    const double ms = elapsed_ms(t0);
    ctx->ticks.record_world_step(ms);
    if (const auto minute = ctx->ticks.close_minute(std::chrono::steady_clock::now())) {
      core::log("quarn_server")->info("{}", tick_report_text(*minute));
      if (const auto warning = tick_warning_text(*minute)) core::log("quarn_server")->warn("{}", *warning);
    }
    // A poisoned lock here ends the world tick through its guard.
    co_await run_blocking(tick_pool(*ctx), [&] {
      WorldGuard w(*ctx->world);
      w->mean_step_ms = w->mean_step_ms == 0.0 ? ms : 0.9 * w->mean_step_ms + 0.1 * ms;
    });
    // Not awaited: the next ticks run while the save writes its files.
    if (due_save.value_or(false)) asio::co_spawn(ctx->executor, periodic_save(ctx, save_dir), asio::detached);
  }
}

}  // namespace quarn::server
