#pragma once
// The window icon: the PNG built into the executable, set once on the primary
// window as soon as it exists (the system's icon stays when it cannot be used).

#include "quarn/engine/app.hpp"

namespace quarn::plugins::window_icon {

struct WindowIconPlugin {
  void build(engine::App& app) const;
};

}  // namespace quarn::plugins::window_icon
