#pragma once
// The Models tab (buttons per folder) and the Gallery tab (thumbnails with a
// search row); a click adds a model part.

#include <string>

#include "dev/editor/catalog.hpp"
#include "dev/editor/editor_doc.hpp"
#include "dev/editor/editor_state.hpp"
#include "quarn/engine/ui/imgui.hpp"

namespace quarn::plugins::editor {

void models_panel(Doc& doc, const Catalog& catalog);
void gallery_panel(Doc& doc, ThumbGen& thumbs, engine::ui::ImGuiTextures& textures, std::string& filter);

// Registers new or replaced pictures with the GUI (the replaced image is
// unregistered); returns nothing, the ids are kept in `thumbs.registered`.
void register_thumbs(ThumbGen& thumbs, engine::ui::ImGuiTextures& textures);

}  // namespace quarn::plugins::editor
