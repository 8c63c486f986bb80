#pragma once
// The chat card and, inside it, the social panel: the server's chat lines,
// history and notices enter the card's history in every state; in the game
// the typed line sends on the world, neighbourhood, guild and whisper
// channels. One chained group runs every frame: receive, keyboard, open
// hotkey, wheel, buttons, drag, rebuild (when dirty), paint.

#include "quarn/engine/app.hpp"

namespace quarn::plugins::chat {

struct ChatPlugin {
  void build(engine::App& app) const;
};

}  // namespace quarn::plugins::chat
