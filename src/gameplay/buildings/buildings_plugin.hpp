#pragma once
// BuildingsPlugin: the server's buildings on the planet and building
// placement in the game. One chain in Update, in every application state
// (the placement group only in game with no modal panel): culling (0.15 s),
// build bars (0.2 s), placement, messages, spawning, ground following,
// hover, ghost materials, construction tint and bar placement.

#include "quarn/engine/app.hpp"

namespace quarn::game::buildings {

struct BuildingsPlugin {
  void build(engine::App& app) const;
};

}  // namespace quarn::game::buildings
