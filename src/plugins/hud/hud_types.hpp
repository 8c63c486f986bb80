#pragma once
// What other features use of the HUD: whether the pointer rests on the
// interface, so that a click meant for a panel does not also act on the world.

namespace quarn::plugins::hud {

struct PointerOverUi {
  bool value = false;
};

}  // namespace quarn::plugins::hud
