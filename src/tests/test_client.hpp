#pragma once
// The whole client in the test's process: its configuration in a fresh
// folder, the account service at `api`, the update check off; without an OS
// window, and with the renderer drawing offscreen only when asked.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/game_app.hpp"
#include "env_guard.hpp"
#include "shared/app_state.hpp"
#include "test_dir.hpp"
#include "quarn/engine/ecs.hpp"
#include "quarn/engine/input.hpp"
#include "quarn/engine/message.hpp"
#include "quarn/engine/ui/interaction.hpp"
#include "quarn/engine/ui/text.hpp"

namespace quarn::testing {

namespace fs = std::filesystem;
namespace ui = engine::ui;
using game::AppState;

struct Client {
  core::TestDir config;
  core::EnvGuard env;
  engine::App app;

  // `prepare` puts files in the configuration directory before the client starts.
  explicit Client(const std::string& api, std::vector<std::string> args = {"quarn"},
                  const std::function<void(const fs::path&)>& prepare = {}, bool render = false) {
    env.set("XDG_CONFIG_HOME", config.path().string());
    env.set("QUARN_API_URL", api);
    env.set("QUARN_NO_UPDATE_CHECK", "1");
    env.unset("QUARN_DEV");
    if (prepare) prepare(config.path() / "quarn-game");
    launch::GameAppOptions options;
    options.window = false;
    options.render = render;
    launch::assemble_game(app, args, launch::LaunchEnv::from_process(), options);
  }

  engine::World& w() { return app.world(); }
  AppState state() { return w().resource<engine::State<AppState>>().get(); }
  // Frames until `done` holds; false when the time runs out.
  bool run_until(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(120)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      app.update();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  bool text_shown(std::string_view part) {
    for (const ui::Text& text : w().query<ui::Text>()) {
      if (text.value.find(part) != std::string::npos) return true;
    }
    return false;
  }
  template <typename A>
  bool press(const std::function<bool(const A&)>& which) {
    for (auto [e, action] : w().query<engine::Entity, A>()) {
      if (which(action)) {
        w().insert(e, ui::Interaction::Pressed);
        return true;
      }
    }
    return false;
  }
};

// A key pressed and let go, as the window backend reports it; `text` is what it types.
inline void tap_key(engine::World& w, engine::KeyCode code, std::string text = {}) {
  engine::KeyboardInput k;
  k.key_code = code;
  if (!text.empty()) k.logical_key = engine::Key::character(std::move(text));
  engine::write_message(w, k);
  k.state = engine::ButtonState::Released;
  engine::write_message(w, k);
}

}  // namespace quarn::testing
