#pragma once
// The self-update screen over the main menu and the server list: it offers a
// newer release (by itself once per run, or when Multiplayer needs it), shows
// the update job's progress and failure, and restarts into the new build when
// it is done. Its logic is quarn/update/screen.hpp; this plugin wires it to
// the engine and draws its panel.

#include <optional>

#include "quarn/engine/ecs.hpp"
#include "quarn/update/screen.hpp"

namespace quarn::game::update_screen {

// On the screen's root; the whole tree goes when the view changes.
struct UpdateUi {};

// The view last drawn.
struct Drawn {
  std::optional<update::ModalView> view;
};

struct UpdatePlugin {
  void build(engine::App& app) const;
};

}  // namespace quarn::game::update_screen
