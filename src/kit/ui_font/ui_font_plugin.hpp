#pragma once
// The interface font: the font built into the executable becomes the default
// font of every text that names none. Should it not read, the engine's
// default font stays.

#include "quarn/engine/app.hpp"

namespace quarn::plugins::ui_font {

struct UiFontPlugin {
  void build(engine::App& app) const;
};

}  // namespace quarn::plugins::ui_font
