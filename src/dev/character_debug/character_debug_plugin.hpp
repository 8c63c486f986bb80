#pragma once
// CharacterDebugPlugin (quarn --character): one of the game's three unit
// characters on a ground disc, playing any of the nine unit clips on the whole
// body, or a lower-body base with an upper-body overlay at a chosen weight; a
// tool or a load hung on any bone and placed relative to it with a gizmo,
// keys and panel buttons; the placement copied out as the unit code's
// engine::Transform literal. Uses the game's models, clips, unit scale and
// bone-mask rule, so what is tuned here pastes into the unit code unchanged.

#include "quarn/engine/app.hpp"

namespace quarn::plugins::character_debug {

struct CharacterDebugPlugin {
  void build(engine::App& app) const;
};

struct CharacterAppOptions {
  bool window = true;  // false: no OS window (tests)
  bool render = true;
};

// The whole debugger application, as the entry point builds it.
void assemble_character_app(engine::App& app, const CharacterAppOptions& options = {});

}  // namespace quarn::plugins::character_debug
