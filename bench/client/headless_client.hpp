#pragma once
// The whole client without a window or renderer, its configuration in a fresh
// folder, no account service and no update check, moved to one screen.
#include <stdlib.h>

#include <filesystem>

#include "app/game_app.hpp"
#include "shared/app_state.hpp"
#include "quarn/engine/state.hpp"

namespace quarn::bench {

struct HeadlessClient {
  std::filesystem::path config;
  engine::App app;

  explicit HeadlessClient(game::AppState screen) {
    char dir[] = "/tmp/quarn-bench-XXXXXX";
    config = ::mkdtemp(dir);
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    ::setenv("QUARN_API_URL", "http://127.0.0.1:1", 1);
    ::setenv("QUARN_NO_UPDATE_CHECK", "1", 1);
    launch::GameAppOptions options;
    options.window = false;
    options.render = false;
    launch::assemble_game(app, {"quarn"}, launch::LaunchEnv::from_process(), options);
    app.update();
    app.world().resource_mut<engine::NextState<game::AppState>>().set(screen);
  }
  ~HeadlessClient() {
    std::error_code ec;
    std::filesystem::remove_all(config, ec);
  }
  HeadlessClient(const HeadlessClient&) = delete;
  HeadlessClient& operator=(const HeadlessClient&) = delete;
};

}  // namespace quarn::bench
