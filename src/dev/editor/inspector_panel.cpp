/*
 * Draws the inspector with Dear ImGui and writes accepted edits into the Doc in the same frame.
 * inspector_panel runs the sections from top to bottom: origin, selected part, colour slots,
 * palettes. Edits that need more than a stored value raise doc.needs_rebuild or doc.needs_retint,
 * which this code sets but does not clear. Number and colour fields work on a copy that is stored
 * only when finite. Parent and texture choices, and slot and palette deletions, are remembered
 * while their list is drawn and applied after it, so indices stay valid during the loop.
 */
#include "dev/editor/inspector_panel.hpp"

#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <cmath>
#include <string_view>

#include <fmt/format.h>

#include "dev/editor/colour_slots.hpp"
#include "dev/editor/gallery_layout.hpp"
#include "quarn/core/composite_helpers.hpp"
#include "quarn/core/euler.hpp"
#include "quarn/engine/ui/imgui.hpp"

namespace quarn::plugins::editor {
namespace {

constexpr const char* kRoot = "- (radice)";
constexpr core::Color kGrey{0.8f, 0.8f, 0.8f, 1.0f};

// Declared ahead because part_section calls it before its definition; both anonymous blocks are
// the same namespace within this source file.
void kind_sections(core::PartDef& part, bool& rebuild, float& growth);

}  // namespace

// Lets ImGui edit a copy and stores it only when every component is finite, so a refused edit
// leaves all of v as it was. The copy holds four floats, so n must not exceed 4. Limits apply only
// when min < max; the defaults (0 and 0) therefore mean unbounded.
bool drag_finite(const char* id, float* v, int n, float speed, float min, float max) {
  float copy[4] = {0, 0, 0, 0};
  std::copy(v, v + n, copy);
  const bool clamp = min < max;
  // AlwaysClamp also limits values typed with the keyboard, which ImGui otherwise lets pass the
  // bounds.
  if (!ImGui::DragScalarN(id, ImGuiDataType_Float, copy, n, speed, clamp ? &min : nullptr, clamp ? &max : nullptr,
                          "%.3f", clamp ? ImGuiSliderFlags_AlwaysClamp : 0))
    return false;
  for (int i = 0; i < n; ++i)
    if (!std::isfinite(copy[i])) return false;
  std::copy(copy, copy + n, v);
  return true;
}

// With alpha false, rgba may point to just three floats: the fourth is neither read nor written,
// and ImGui gets 1.0 in its place.
bool color_edit(const char* id, float* rgba, bool alpha) {
  float copy[4] = {rgba[0], rgba[1], rgba[2], alpha ? rgba[3] : 1.0f};
  const ImGuiColorEditFlags flags =
      ImGuiColorEditFlags_NoInputs | ImGuiColorEditFlags_Float |
      (alpha ? ImGuiColorEditFlags_AlphaBar | ImGuiColorEditFlags_AlphaPreviewHalf : ImGuiColorEditFlags_NoAlpha);
  if (!ImGui::ColorEdit4(id, copy, flags)) return false;
  for (int i = 0; i < (alpha ? 4 : 3); ++i)
    if (!std::isfinite(copy[i])) return false;
  std::copy(copy, copy + (alpha ? 4 : 3), rgba);
  return true;
}

// Walks up the parents from k until it meets i, a root or a parent index out of range. With part 2
// under 1 and 1 under 0, is_descendant(def, 2, 0) goes 2 to 1 to 0 and returns true. k itself must
// be a valid index, as it is used unchecked.
bool is_descendant(const core::CompositeDef& def, std::size_t k, std::size_t i) {
  const std::size_t n = def.parts.size();
  std::size_t at = k;
  // A chain without a loop has at most n - 1 links, so this bound never cuts a real one short; it
  // only ends the walk when the parents form a loop that does not contain i.
  for (std::size_t step = 0; step < n + 2; ++step) {
    const auto p = def.parts[at].parent;
    if (!p || *p >= n) return false;
    if (*p == i) return true;
    at = *p;
  }
  return false;
}

std::string texture_closed_text(const core::ModelPart& m) {
  return cut_name(m.texture.value_or(std::string(kDefaultTexture)), 26);
}

// A part without a texture counts as using the default, so the first row is then highlighted. That
// row's label has a suffix, but its value is the plain name, which is what gets stored.
std::vector<ComboChoice> texture_choices(const core::ModelPart& m, const TextureList& textures) {
  const std::string current = m.texture.value_or(std::string(kDefaultTexture));
  std::vector<ComboChoice> out;
  out.push_back({fmt::format("{} (default)", kDefaultTexture), std::string(kDefaultTexture), current == kDefaultTexture});
  for (const std::string& name : textures.names) out.push_back({name, name, name == current});
  return out;
}

namespace {

// The first tint entry of the material (const or not, as the part).
template <typename Part>
auto tint_entry(Part& m, std::string_view material) {
  return std::find_if(m.tints.begin(), m.tints.end(), [&](const core::TintDef& t) { return t.material == material; });
}

}  // namespace

// A slot wins over a colour when an entry has both, and an entry with neither reads the same as no
// entry at all.
std::string tint_state(const core::ModelPart& m, std::string_view material) {
  const auto entry = tint_entry(m, material);
  if (entry == m.tints.end()) return "nessuno";
  if (entry->slot) return fmt::format("slot: {}", *entry->slot);
  return entry->color ? "colore fisso" : "nessuno";
}

// The two fixed rows come first, so the list is usable even with no slots. The slot name travels
// in the choice itself; the label is only for display and is never parsed back.
std::vector<std::pair<std::string, TintChoice>> tint_choices(const std::vector<std::string>& slots) {
  std::vector<std::pair<std::string, TintChoice>> out;
  out.push_back({"nessuno", {TintChoice::Kind::None, {}}});
  out.push_back({"colore fisso", {TintChoice::Kind::Fixed, {}}});
  for (const std::string& s : slots) out.push_back({fmt::format("slot: {}", s), {TintChoice::Kind::Slot, s}});
  return out;
}

// Leaves the first entry for the material with either a slot or a colour, not both. Each case
// returns straight after changing the vector, because erase_if and push_back can invalidate the
// iterator found here.
void apply_tint_choice(core::ModelPart& m, const std::string& material, const TintChoice& choice) {
  const auto entry = tint_entry(m, material);
  switch (choice.kind) {
    case TintChoice::Kind::None:
      // Removes every entry for the material, not just the first: a leftover duplicate would
      // become the first match and the tint would seem to come back.
      std::erase_if(m.tints, [&](const core::TintDef& t) { return t.material == material; });
      return;
    case TintChoice::Kind::Fixed:
      if (entry == m.tints.end()) {
        m.tints.push_back({material, std::nullopt, kGrey});
        return;
      }
      entry->slot.reset();
      // A colour already in the entry is kept, so choosing the fixed colour again does not reset
      // it to grey; grey only fills in when coming from a slot or an empty entry.
      if (!entry->color) entry->color = kGrey;
      return;
    case TintChoice::Kind::Slot:
      if (entry == m.tints.end()) {
        m.tints.push_back({material, choice.slot, std::nullopt});
        return;
      }
      entry->slot = choice.slot;
      entry->color.reset();
      return;
  }
}

namespace {

void origin_section(Doc& doc) {
  if (!ImGui::CollapsingHeader("Composite")) return;
  ImGui::TextUnformatted("Origin (pivot; yellow cross in the viewport)");
  // Passes the address of x and edits three floats from there, which relies on x, y and z lying
  // next to each other; the transform fields below do the same.
  drag_finite("##origin", &doc.def.origin.x, 3, 0.01f);
  if (ImGui::Button("Center on parts")) center_on_parts(doc.def);
}

void parent_row(Doc& doc, std::size_t i) {
  auto& parts = doc.def.parts;
  core::PartDef& part = parts[i];
  ImGui::TextUnformatted("parent:");
  ImGui::SameLine();
  // A parent index past the end of the list is shown as the root instead of being used to index
  // parts.
  const std::string closed =
      part.parent && *part.parent < parts.size() ? core::part_list_label(parts[*part.parent]) : std::string(kRoot);
  // The outer optional says whether a row was chosen this frame, the inner one is the new parent.
  // Choosing the root gives a set outer with an empty inner, which a single optional could not
  // tell from no choice.
  std::optional<std::optional<std::size_t>> choice;
  if (ImGui::BeginCombo("##parent", closed.c_str())) {
    if (ImGui::Selectable(kRoot, !part.parent)) choice = std::optional<std::size_t>{};
    for (std::size_t k = 0; k < parts.size(); ++k) {
      // Offering the part itself or anything below it would let the user close a loop of parents.
      // If part 1 hangs under part 0, the list for part 0 leaves out part 1.
      if (k == i || is_descendant(doc.def, k, i)) continue;
      const std::string label = fmt::format("{}: {}", k, core::part_list_label(parts[k]));
      ImGui::PushID(static_cast<int>(k));
      if (ImGui::Selectable(label.c_str(), part.parent == k)) choice = std::optional<std::size_t>{k};
      ImGui::PopID();
    }
    ImGui::EndCombo();
  }
  if (choice) {
    part.parent = *choice;
    doc.needs_rebuild = true;
  }
}

void transform_section(core::PartDef& part) {
  if (!ImGui::CollapsingHeader("Transform")) return;
  if (ImGui::BeginTable("##tf", 2)) {
    ImGui::TableNextColumn();
    ImGui::TextUnformatted("pos");
    ImGui::TableNextColumn();
    drag_finite("##pos", &part.translation.x, 3, 0.01f);
    ImGui::TableNextColumn();
    ImGui::TextUnformatted("rot\xC2\xB0");
    ImGui::TableNextColumn();
    // The angles are derived afresh from the quaternion on each frame and written back only after
    // an edit, so merely showing the section does not push the rotation through repeated
    // conversions.
    glm::vec3 angles = core::euler_xyz_degrees(part.rotation);
    if (drag_finite("##rot", &angles.x, 3, 1.0f)) part.rotation = core::quat_from_euler_xyz_degrees(angles);
    ImGui::TableNextColumn();
    ImGui::TextUnformatted("scale");
    ImGui::TableNextColumn();
    // The lower bound keeps an edited scale above zero, so a part cannot be flattened completely
    // or mirrored from here.
    drag_finite("##scale", &part.scale.x, 3, 0.01f, 0.001f, 1000.0f);
    ImGui::EndTable();
  }
  if (ImGui::Button("Reset TF")) {
    part.translation = core::Vec3f{0.0f};
    // The identity rotation: components are stored as x, y, z, w, so the 1 comes last.
    part.rotation = {0, 0, 0, 1};
    part.scale = core::Vec3f{1.0f};
  }
}

void texture_row(core::ModelPart& m, const TextureList& textures, bool& rebuild) {
  ImGui::TextUnformatted("texture:");
  ImGui::SameLine();
  std::optional<std::string> chosen;
  if (ImGui::BeginCombo("##texture", texture_closed_text(m).c_str())) {
    const std::vector<ComboChoice> choices = texture_choices(m, textures);
    for (std::size_t k = 0; k < choices.size(); ++k) {
      ImGui::PushID(static_cast<int>(k));
      if (ImGui::Selectable(choices[k].label.c_str(), choices[k].current)) chosen = choices[k].value;
      ImGui::PopID();
    }
    ImGui::EndCombo();
  }
  if (chosen) {
    m.texture = *chosen;
    rebuild = true;
  }
}

// Draws one row per material of the model, with a tint box and, unless a slot is in use, a colour
// button. Changes raise needs_retint only, not needs_rebuild. The list comes from doc.materials;
// while that is empty, a loading text stands in for the rows.
void materials_section(Doc& doc, core::ModelPart& m) {
  if (!ImGui::CollapsingHeader("Materiali (slot / colore)", ImGuiTreeNodeFlags_DefaultOpen)) return;
  const std::vector<std::string> materials = doc.materials;
  std::vector<std::string> slots;
  for (const auto& s : doc.def.slots) slots.push_back(s.name);
  if (materials.empty()) {
    ImGui::TextUnformatted("(scene loading..)");
    return;
  }
  bool retint = false;
  for (const std::string& name : materials) {
    // Every row uses the same widget labels, so the material name is what keeps their ImGui ids
    // apart.
    ImGui::PushID(name.c_str());
    ImGui::TextUnformatted(cut_name(name, 18).c_str());
    ImGui::SameLine();
    ImGui::SetNextItemWidth(140.0f);
    if (ImGui::BeginCombo("##tint", tint_state(m, name).c_str())) {
      const auto choices = tint_choices(slots);
      for (std::size_t k = 0; k < choices.size(); ++k) {
        ImGui::PushID(static_cast<int>(k));
        if (ImGui::Selectable(choices[k].first.c_str(), false)) {
          apply_tint_choice(m, name, choices[k].second);
          retint = true;
        }
        ImGui::PopID();
      }
      ImGui::EndCombo();
    }
    // The entry may have moved or gone with the choice: look it up again.
    const auto entry = tint_entry(m, name);
    // A colour button makes sense only without a slot. An entry that has neither slot nor colour
    // starts from grey and gets a colour at the first edit.
    if (entry != m.tints.end() && !entry->slot) {
      core::Color c = entry->color.value_or(kGrey);
      ImGui::SameLine();
      if (color_edit("##color", c.data(), true)) {
        entry->color = c;
        retint = true;
      }
    }
    ImGui::PopID();
  }
  if (retint) doc.needs_retint = true;
}

// The name and parent rows raise needs_rebuild themselves; the texture and kind rows report
// through a local flag. Model parts get the texture and materials sections, the other kinds go to
// kind_sections.
void part_section(Doc& doc, std::size_t i, const TextureList& textures, float& growth) {
  core::PartDef& part = doc.def.parts[i];
  ImGui::TextUnformatted("name:");
  ImGui::SameLine();
  if (ImGui::InputText("##name", &part.name)) doc.needs_rebuild = true;
  ImGui::Text("type: %s", core::part_list_label(part).c_str());
  parent_row(doc, i);
  core::PartDef& p = doc.def.parts[i];
  transform_section(p);
  bool rebuild = false;
  if (auto* m = std::get_if<core::ModelPart>(&p.kind)) {
    texture_row(*m, textures, rebuild);
  } else {
    kind_sections(p, rebuild, growth);
  }
  if (rebuild) doc.needs_rebuild = true;
  if (auto* m = std::get_if<core::ModelPart>(&doc.def.parts[i].kind)) materials_section(doc, *m);
}

bool text_combo(const char* label, std::string& value, std::initializer_list<std::string_view> entries) {
  bool chosen = false;
  if (ImGui::BeginCombo(label, value.c_str())) {
    for (std::string_view e : entries) {
      // A string_view need not end in a zero byte, which ImGui's label requires, hence the
      // temporary string.
      if (ImGui::Selectable(std::string(e).c_str(), value == e)) {
        value = std::string(e);
        chosen = true;
      }
    }
    ImGui::EndCombo();
  }
  return chosen;
}

bool slider(const char* label, float& v, float lo, float hi, ImGuiSliderFlags flags = 0) {
  float copy = v;
  if (!ImGui::SliderFloat(label, &copy, lo, hi, "%.3f", flags | ImGuiSliderFlags_AlwaysClamp)) return false;
  if (!std::isfinite(copy)) return false;
  v = copy;
  return true;
}

// Shows the settings of the part's kind; a model part matches no branch. Only a new emitter effect
// sets rebuild, while the other settings are just stored in the part.
void kind_sections(core::PartDef& part, bool& rebuild, float& growth) {
  if (auto* l = std::get_if<core::LightPart>(&part.kind)) {
    if (!ImGui::CollapsingHeader("Light")) return;
    ImGui::TextUnformatted("color");
    ImGui::SameLine();
    float c[4] = {l->color.x, l->color.y, l->color.z, 1.0f};
    if (color_edit("##lc", c, false)) l->color = core::Vec3f(c[0], c[1], c[2]);
    // The range spans more than three powers of ten, so a linear slider would leave almost no
    // travel for the low values.
    slider("intensity", l->intensity, 1000.0f, 2000000.0f, ImGuiSliderFlags_Logarithmic);
    slider("range", l->range, 1.0f, 60.0f);
    ImGui::Checkbox("shadows", &l->shadows);
  } else if (auto* e = std::get_if<core::EmitterPart>(&part.kind)) {
    if (!ImGui::CollapsingHeader("Emitter")) return;
    // Tall enough for its 13 rows (headings, effects, separator) at once.
    if (ImGui::BeginCombo("effect", e->effect.c_str(), ImGuiComboFlags_HeightLarge)) {
      ImGui::TextUnformatted("CPU");
      for (const char* name : {"smoke", "fire", "sparks", "steam", "dust"}) {
        if (ImGui::Selectable(name, e->effect == name)) {
          e->effect = name;
          rebuild = true;
        }
      }
      ImGui::Separator();
      ImGui::TextUnformatted("GPU (GPU particle system)");
      // The prefix is part of the stored effect name, and it also gives these rows other ImGui ids
      // than the CPU rows above.
      for (const char* name : {"h:smoke", "h:fire", "h:sparks", "h:steam", "h:dust"}) {
        if (ImGui::Selectable(name, e->effect == name)) {
          e->effect = name;
          rebuild = true;
        }
      }
      ImGui::EndCombo();
    }
    slider("CPU rate (GPU effects have their rate baked in)", e->rate, 0.0f, 200.0f);
  } else if (std::holds_alternative<core::SocketPart>(part.kind)) {
    ImGui::TextUnformatted("Socket (named anchor).");
  } else if (auto* c = std::get_if<core::ColliderPart>(&part.kind)) {
    if (!ImGui::CollapsingHeader("Collider")) return;
    const char* names[] = {"Box", "Cylinder", "Sphere"};
    const int current = static_cast<int>(c->shape);
    // The clamp keeps the lookup inside names: a stored shape of 7 would read "Sphere". The stored
    // value itself changes only when a row is chosen, and names must stay in the order of the
    // enum's values.
    if (ImGui::BeginCombo("shape", names[std::clamp(current, 0, 2)])) {
      for (int k = 0; k < 3; ++k)
        if (ImGui::Selectable(names[k], k == current)) c->shape = static_cast<core::ColliderShape>(k);
      ImGui::EndCombo();
    }
    ImGui::TextUnformatted("size = part scale");
  } else if (auto* g = std::get_if<core::GroundPart>(&part.kind)) {
    if (!ImGui::CollapsingHeader("Ground")) return;
    text_combo("surface", g->surface, {"plowed", "dirt", "garden", "trampled"});
    slider("edge fade (gu)", g->edge_fade, 0.0f, 4.0f);
    ImGui::TextUnformatted("size = part XZ scale");
    ImGui::TextUnformatted("local X axis = furrow direction");
  } else if (auto* s = std::get_if<core::ScatterPart>(&part.kind)) {
    if (!ImGui::CollapsingHeader("Scatter")) return;
    text_combo("prop", s->prop, {"wheat", "rice", "maize", "tall_grass"});
    slider("density (per gu\xC2\xB2)", s->density, 0.0f, 120.0f);
    slider("height (gu)", s->height, 0.05f, 3.0f);
    slider("jitter", s->jitter, 0.0f, 1.0f);
    slider("stiffness (0 wheat, 1 bush)", s->stiffness, 0.0f, 1.0f);
    slider("row pitch (0 = scattered)", s->row_pitch, 0.0f, 1.0f);
    ImGui::TextUnformatted("size = part XZ scale");
    ImGui::Separator();
    // Written to the caller's variable, not to the part, so it does not become part of the
    // composite.
    slider("growth (preview only)", growth, 0.0f, 1.0f);
  }
}

// Typing renames the slot on each keystroke, but its references follow only when the field is
// left. Changing "red" to "rust" passes through other names; state.slot_rename keeps "red", so the
// references move once, from "red" to "rust", without matching a half-typed name.
void slot_list(Doc& doc, InspectorState& state) {
  ImGui::TextUnformatted("Color slots");
  ImGui::SameLine();
  if (ImGui::Button("+##slot")) add_slot(doc.def);
  std::optional<std::size_t> remove;
  bool changed = false;
  for (std::size_t s = 0; s < doc.def.slots.size(); ++s) {
    ImGui::PushID(static_cast<int>(s));
    ImGui::SetNextItemWidth(90.0f);
    std::string text = doc.def.slots[s].name;
    if (ImGui::InputText("##slotname", &text)) {
      doc.def.slots[s].name = text;
      changed = true;
    }
    if (ImGui::IsItemActivated()) state.slot_rename = {s, text};
    // The index is compared because the remembered name belongs to one slot; another row's field
    // must not use it.
    if (ImGui::IsItemDeactivatedAfterEdit() && state.slot_rename && state.slot_rename->first == s) {
      rename_slot_references(doc.def, s, state.slot_rename->second, doc.def.slots[s].name);
      state.slot_rename.reset();
      changed = true;
    } else if (ImGui::IsItemDeactivated() && state.slot_rename && state.slot_rename->first == s) {
      state.slot_rename.reset();
    }
    ImGui::SameLine();
    core::Color c = shown_slot_color(doc, s);
    if (color_edit("##slotcolor", c.data(), true)) set_slot_color(doc, s, c);
    ImGui::SameLine();
    if (ImGui::Button(engine::ui::kGlyphTrash)) remove = s;
    ImGui::PopID();
  }
  if (remove) {
    delete_slot(doc.def, *remove);
    // Deleting shifts the slots behind it down by one, so a remembered index could now point at a
    // different slot.
    state.slot_rename.reset();
    changed = true;
  }
  if (changed) doc.needs_retint = true;
}

void palette_list(Doc& doc) {
  ImGui::TextUnformatted("Palette");
  ImGui::SameLine();
  if (ImGui::Button("+##palette")) add_palette(doc);
  bool changed = false;
  // Highlighted only when no palette is active and none is chosen; an index left in doc.palette
  // without an active palette keeps it unlit, and clicking the row clears that index.
  if (ImGui::Selectable("Default", !active_palette(doc) && !doc.palette)) {
    doc.palette.reset();
    changed = true;
  }
  std::optional<std::size_t> remove;
  for (std::size_t p = 0; p < doc.def.palettes.size(); ++p) {
    ImGui::PushID(static_cast<int>(p));
    // The fixed width keeps the marker from filling the whole row, which leaves room for the name
    // field and the delete button.
    if (ImGui::Selectable("\xE2\x97\x8F", doc.palette == p, 0, ImVec2(16, 0))) {
      doc.palette = p;
      changed = true;
    }
    ImGui::SameLine();
    ImGui::SetNextItemWidth(90.0f);
    ImGui::InputText("##palname", &doc.def.palettes[p].name);
    ImGui::SameLine();
    if (ImGui::Button(engine::ui::kGlyphTrash)) remove = p;
    ImGui::PopID();
  }
  if (remove) delete_palette(doc, *remove);
  if (changed) doc.needs_retint = true;
}

}  // namespace

// A selection index past the end of the parts draws neither the message nor the part section; the
// slot and palette lists are shown in every case.
void inspector_panel(Doc& doc, const TextureList& textures, float& growth, InspectorState& state) {
  origin_section(doc);
  ImGui::Separator();
  if (!doc.selected) {
    ImGui::TextUnformatted("No part selected.");
    ImGui::Separator();
  } else if (*doc.selected < doc.def.parts.size()) {
    part_section(doc, *doc.selected, textures, growth);
    ImGui::Separator();
  }
  slot_list(doc, state);
  ImGui::Separator();
  palette_list(doc);
}

}  // namespace quarn::plugins::editor
