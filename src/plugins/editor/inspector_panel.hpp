#pragma once
// The Inspector tab: the composite's origin, the selected part (name, parent,
// transform, texture, tints and its kind's settings), colour slots and palettes.

#include <cstddef>
#include <optional>
#include <string>

#include "plugins/editor/catalog.hpp"
#include "plugins/editor/editor_doc.hpp"

namespace quarn::plugins::editor {

// What the inspector keeps between frames: the name a slot had when its field
// was activated, so that its references move once, when the edit ends.
struct InspectorState {
  std::optional<std::pair<std::size_t, std::string>> slot_rename;
};

// Whether part k lies below part i (a loop of parents is given up on).
bool is_descendant(const core::CompositeDef& def, std::size_t k, std::size_t i);

// `growth` is the crop previews' growth (PreviewGrowth), shown by the scatter
// section's slider.
void inspector_panel(Doc& doc, const TextureList& textures, float& growth, InspectorState& state);

// Drag fields that refuse a non-finite value (typed "nan" or "inf"); true when
// the values changed.
bool drag_finite(const char* id, float* v, int n, float speed, float min = 0.0f, float max = 0.0f);
// A straight (not premultiplied) RGBA colour button; refuses non-finite values.
bool color_edit(const char* id, float* rgba, bool alpha);

}  // namespace quarn::plugins::editor
