#pragma once
// The editor window: the menu bar on top and the docked tabs below it, drawn
// each frame with the engine's GUI context; the Viewport tab draws nothing and
// records its rectangle and hover state.

#include "dev/editor/editor_doc.hpp"
#include "dev/editor/file_dialogs.hpp"
#include "quarn/engine/ecs.hpp"

namespace quarn::plugins::editor {

void menu_bar(Doc& doc, DialogReq& req);
void in_app_dialog(InAppDialogState& state);

void editor_ui(engine::World& world);

}  // namespace quarn::plugins::editor
