/*
 * Edits the slots, palettes and origin of a composite definition. Tints and palette overrides
 * refer to a slot by its name, not its index, so a rename or deletion walks the parts and
 * palettes, and does so only when no other slot still carries the name concerned. Colours are read
 * and written through the active palette when there is one. The functions here that change a Doc
 * set needs_retint; those that take a bare CompositeDef raise no flag.
 */
#include "dev/editor/colour_slots.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>

namespace quarn::plugins::editor {

void center_on_parts(core::CompositeDef& def) {
  if (def.parts.empty()) return;
  core::Vec3f sum{0.0f};
  for (const auto& p : def.parts) sum += p.translation;
  def.origin = sum / static_cast<float>(def.parts.size());
}

core::Color default_slot_color(std::size_t before) {
  static constexpr std::array<core::Color, 5> kColors{{{0.75f, 0.55f, 0.35f, 1.0f},
                                                       {0.55f, 0.30f, 0.25f, 1.0f},
                                                       {0.45f, 0.55f, 0.65f, 1.0f},
                                                       {0.40f, 0.60f, 0.35f, 1.0f},
                                                       {0.70f, 0.65f, 0.50f, 1.0f}}};
  // The table wraps around: with 7 slots already present the index is 7 % 5 = 2.
  return kColors[before % kColors.size()];
}

void add_slot(core::CompositeDef& def) {
  const core::Color c = default_slot_color(def.slots.size());
  def.slots.push_back({fmt::format("slot{}", def.slots.size() + 1), c});
}

namespace {
// Slot names may repeat, so callers ask whether another slot also answers to a name. `except` is
// the index to leave out.
bool name_taken(const core::CompositeDef& def, const std::string& name, std::size_t except) {
  for (std::size_t i = 0; i < def.slots.size(); ++i)
    if (i != except && def.slots[i].name == name) return true;
  return false;
}
}  // namespace

bool rename_slot_references(core::CompositeDef& def, std::size_t s, const std::string& from, const std::string& to) {
  if (s >= def.slots.size()) return false;
  // The name is stored before the checks, so an empty or repeated name stays in the slot although
  // the result is false. `from` must be a copy of the old name, not a reference to this field, or
  // it would change here.
  def.slots[s].name = to;
  if (to.empty() || to == from || name_taken(def, to, s)) return false;
  // Another slot still answering to the old name keeps its references.
  if (name_taken(def, from, s)) return false;
  for (auto& part : def.parts) {
    if (auto* m = std::get_if<core::ModelPart>(&part.kind)) {
      for (auto& t : m->tints)
        if (t.slot == from) t.slot = to;
    }
  }
  for (auto& pal : def.palettes) {
    // The map cannot change a key in place, so the entry is taken out and stored again under `to`.
    // An override already stored under `to` is replaced by the moved one.
    auto node = pal.overrides.extract(from);
    if (!node) continue;
    node.key() = to;
    pal.overrides.insert_or_assign(to, node.mapped());
  }
  return true;
}

void delete_slot(core::CompositeDef& def, std::size_t s) {
  if (s >= def.slots.size()) return;
  // Copied because the erase below destroys the slot, while the name is still needed to find its
  // tints and overrides.
  const std::string name = def.slots[s].name;
  def.slots.erase(def.slots.begin() + static_cast<std::ptrdiff_t>(s));
  // The size after the erase matches no index, so no remaining slot is left out of the search.
  if (name_taken(def, name, def.slots.size())) return;  // still answered by another slot
  for (auto& part : def.parts) {
    if (auto* m = std::get_if<core::ModelPart>(&part.kind)) {
      std::erase_if(m->tints, [&](const core::TintDef& t) { return t.slot == name; });
    }
  }
  for (auto& pal : def.palettes) pal.overrides.erase(name);
}

core::Color shown_slot_color(const Doc& doc, std::size_t s) {
  const core::SlotDef& slot = doc.def.slots.at(s);
  // active_palette only returns an index that is in range, so it can be used below without another
  // check.
  if (auto p = active_palette(doc)) {
    const auto& ov = doc.def.palettes[*p].overrides;
    if (auto it = ov.find(slot.name); it != ov.end()) return it->second;
  }
  return slot.color;
}

void set_slot_color(Doc& doc, std::size_t s, const core::Color& c) {
  if (s >= doc.def.slots.size() || !color_is_finite(c)) return;
  if (auto p = active_palette(doc)) {
    doc.def.palettes[*p].overrides[doc.def.slots[s].name] = c;
  } else {
    doc.def.slots[s].color = c;
  }
  doc.needs_retint = true;
}

void add_palette(Doc& doc) {
  doc.def.palettes.push_back({fmt::format("pal{}", doc.def.palettes.size() + 1), {}});
  doc.palette = doc.def.palettes.size() - 1;
  doc.needs_retint = true;
}

void delete_palette(Doc& doc, std::size_t k) {
  if (k >= doc.def.palettes.size()) return;
  doc.def.palettes.erase(doc.def.palettes.begin() + static_cast<std::ptrdiff_t>(k));
  // The active palette is held by index. With palette 3 active, deleting 1 makes it 2, which is
  // the same palette; deleting 3 leaves none active.
  if (doc.palette == k) {
    doc.palette.reset();
  } else if (doc.palette && *doc.palette > k) {
    --*doc.palette;
  }
  doc.needs_retint = true;
}

bool color_is_finite(const core::Color& c) {
  return std::all_of(c.begin(), c.end(), [](float v) { return std::isfinite(v); });
}

}  // namespace quarn::plugins::editor
