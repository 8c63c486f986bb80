#pragma once
// The usual plugin sets.
//   MinimalPlugins: time, task pools, frame diagnostics, transforms, input (no window, no assets).
//   DefaultPlugins: those plus the window (SDL2, or headless) and assets with images.
// The renderer, UI and audio add their own plugins after these.

#include "quarn/engine/asset.hpp"
#include "quarn/engine/window.hpp"

namespace quarn::engine {

struct MinimalPlugins {
  void add_to(App& app) const;
};

struct DefaultPlugins {
  WindowPlugin window;
  AssetPlugin asset;

  DefaultPlugins set(WindowPlugin w) const {
    DefaultPlugins d = *this;
    d.window = std::move(w);
    return d;
  }
  DefaultPlugins set(AssetPlugin a) const {
    DefaultPlugins d = *this;
    d.asset = std::move(a);
    return d;
  }
  // No OS window: the primary window entity exists with its size; input is injected.
  static DefaultPlugins headless() {
    DefaultPlugins d;
    d.window.backend = WindowBackend::Headless;
    return d;
  }
  void add_to(App& app) const;
};

}  // namespace quarn::engine
