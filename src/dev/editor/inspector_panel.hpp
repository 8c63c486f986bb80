#pragma once
// The Inspector tab: the composite's origin, the selected part (name, parent,
// transform, texture, tints and its kind's settings), colour slots and palettes.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dev/editor/catalog.hpp"
#include "dev/editor/editor_doc.hpp"

namespace quarn::plugins::editor {

// What the inspector keeps between frames: the name a slot had when its field
// was activated, so that its references move once, when the edit ends.
struct InspectorState {
  std::optional<std::pair<std::size_t, std::string>> slot_rename;
};

// Whether part k lies below part i (a loop of parents is given up on).
bool is_descendant(const core::CompositeDef& def, std::size_t k, std::size_t i);

// An entry of a combo box's list: its text, what choosing it stores, and
// whether it is the current value (highlighted).
struct ComboChoice {
  std::string label;
  std::string value;
  bool current = false;
};

// A model part's texture: the closed box's text (the name, cut when long) and
// the list: the default first, then every listed name.
std::string texture_closed_text(const core::ModelPart& m);
std::vector<ComboChoice> texture_choices(const core::ModelPart& m, const TextureList& textures);

// A material's tint as its combo box shows it ("nessuno", "colore fisso" or
// "slot: NAME"), the box's list for the composite's slots, and a choice applied.
struct TintChoice {
  enum class Kind : std::uint8_t { None, Fixed, Slot } kind = Kind::None;
  std::string slot;
};
std::string tint_state(const core::ModelPart& m, std::string_view material);
std::vector<std::pair<std::string, TintChoice>> tint_choices(const std::vector<std::string>& slots);
void apply_tint_choice(core::ModelPart& m, const std::string& material, const TintChoice& choice);

// `growth` is the crop previews' growth (PreviewGrowth), shown by the scatter
// section's slider.
void inspector_panel(Doc& doc, const TextureList& textures, float& growth, InspectorState& state);

// Drag fields that refuse a non-finite value (typed "nan" or "inf"); true when
// the values changed.
bool drag_finite(const char* id, float* v, int n, float speed, float min = 0.0f, float max = 0.0f);
// A straight (not premultiplied) RGBA colour button; refuses non-finite values.
bool color_edit(const char* id, float* rgba, bool alpha);

}  // namespace quarn::plugins::editor
