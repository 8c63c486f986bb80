/*
 * Drives the world frame by frame: the first update also runs the finishers and startup schedules,
 * and the default runner loops until a frame leaves an exit message.
 */
#include "quarn/engine/app.hpp"

namespace quarn::engine {

App::App() {
  world_.init_resource<Schedules>();
  add_message<AppExit>();
  runner_ = run_until_exit;
}

void App::update() {
  if (!started_) {
    started_ = true;
    auto finishers = std::move(finishers_);
    // The list was moved to a local, so a finisher that touches finishers_ cannot disturb this
    // loop.
    for (auto& f : finishers) f(*this);
    run_schedule(world_, PreStartup);
    run_schedule(world_, Startup);
  }
  for (const auto* label : {&First, &PreUpdate, &StateTransition, &Update, &PostUpdate, &Last}) {
    run_schedule(world_, *label);
  }
  world_.clear_trackers();
  if (world_.last_tick_check() != tick_check_seen_) {
    tick_check_seen_ = world_.last_tick_check();
    schedules().check_change_ticks(world_.change_tick());
  }
}

std::optional<AppExit> App::should_exit() {
  const auto& messages = world_.resource<Messages<AppExit>>();
  MessageReader<AppExit> reader(&messages, &exit_cursor_);
  std::optional<AppExit> out;
  for (const AppExit& e : reader.read()) {
    // The first message wins, except that a failure replaces a success: success, error 3, error 5
    // gives error 3.
    if (!out || (out->is_success() && !e.is_success())) out = e;
  }
  return out;
}

AppExit App::run() {
  auto runner = std::move(runner_);
  runner_ = run_until_exit;
  return runner(*this);
}

AppExit run_until_exit(App& app) {
  for (;;) {
    app.update();
    if (auto exit = app.should_exit()) return *exit;
  }
}

}  // namespace quarn::engine
