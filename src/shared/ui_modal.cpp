/*
 * Answers the modal run condition from the resource's open flag.
 */
#include "shared/ui_modal.hpp"

namespace quarn::game {

bool no_modal(engine::Res<UiModal> modal) { return !modal->open; }

}  // namespace quarn::game
