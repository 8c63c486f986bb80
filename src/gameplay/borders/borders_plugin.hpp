#pragma once
// BordersPlugin: territory and settlement rings while the game is played or
// the capital placed, the wall preview during capital placement, and their
// removal on leaving either state.

#include "quarn/engine/app.hpp"

namespace quarn::plugins::borders {

struct BordersPlugin {
  void build(engine::App& app) const;
};

}  // namespace quarn::plugins::borders
