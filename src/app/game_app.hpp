#pragma once
// The game application, assembled from the launch: the launch options and the
// settings as resources, the engine's plugins with the game's window, then the
// game's own plugins in their fixed order. Shared by the entry point and the
// tests that run the whole client without a window.

#include <string>
#include <vector>

#include "app/launch.hpp"
#include "net/net_thread.hpp"
#include "quarn/engine/app.hpp"

namespace quarn::launch {

struct GameAppOptions {
  bool window = true;  // false: no OS window (tests)
  bool render = true;  // without a window the renderer draws offscreen
  net::NetThreadOptions net;
};

void assemble_game(engine::App& app, const std::vector<std::string>& args, const LaunchEnv& env,
                   const GameAppOptions& options = {});

}  // namespace quarn::launch
