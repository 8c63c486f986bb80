#pragma once
// The HUD's plugin. For now it paints the interface skins while the
// application is assembled, so they exist before any screen is built.

#include "quarn/engine/app.hpp"

namespace quarn::plugins::hud {

struct HudPlugin {
  void build(engine::App& app) const;
};

}  // namespace quarn::plugins::hud
