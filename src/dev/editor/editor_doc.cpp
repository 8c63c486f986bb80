/*
 * Changes the document being edited and keeps its undo history. Parts name their parent by index,
 * and the document holds its selection and palette by index, so a deletion has to renumber or
 * clear them. Edits write straight to doc.def and report nothing to the history: track_history
 * finds them afterwards by comparing the definition with its last copy. Part edits also set
 * needs_rebuild.
 */
#include "dev/editor/editor_doc.hpp"

#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "kit/composite/spawn_composite.hpp"

namespace quarn::plugins::editor {

core::CompositeDef new_definition() {
  core::CompositeDef def;
  def.version = 1;
  def.name = "untitled";
  return def;
}

core::PartDef* selected_part(Doc& doc) {
  if (!doc.selected || *doc.selected >= doc.def.parts.size()) return nullptr;
  // Points into the parts vector, so it must not be kept across an addition or removal of parts.
  return &doc.def.parts[*doc.selected];
}

std::optional<std::size_t> active_palette(const Doc& doc) {
  if (doc.palette && *doc.palette < doc.def.palettes.size()) return doc.palette;
  return std::nullopt;
}

std::optional<std::string_view> active_palette_name(const Doc& doc) {
  // The view refers to the palette's own string and lasts only as long as that name is unchanged.
  if (auto p = active_palette(doc)) return std::string_view(doc.def.palettes[*p].name);
  return std::nullopt;
}

History history_for(const Doc& doc) {
  History h;
  // Starting from the current state keeps the first track_history call from recording a step for
  // it.
  h.last = doc.def;
  h.last_path = doc.path;
  return h;
}

void track_history(History& history, const Doc& doc, bool step_open) {
  if (!(doc.def == history.last)) {
    // While a step is open, only its first change is pushed. A drag that takes a value from 0 to 1
    // to 2 over several calls leaves one entry, with the value 0; later changes only move `last`
    // along.
    if (history.coalescing) {
      history.last = doc.def;
    } else {
      // The exchange pushes the state before the change and stores the new one in the same move.
      // The path pushed is the one that belonged to the old state.
      history.undo_stack.push_back({std::exchange(history.last, doc.def), history.last_path});
      // Past the limit the oldest step is dropped.
      if (history.undo_stack.size() > kHistoryLimit) history.undo_stack.pop_front();
      history.coalescing = true;
    }
    history.last_path = doc.path;
  } else if (history.last_path != doc.path && !history.coalescing) {
    // Saved under another name: the current state belongs to the new file.
    history.last_path = doc.path;
  }
  if (!step_open) {
    // A gesture that came back to where it started (a cancelled transform)
    // leaves no step.
    if (history.coalescing && !history.undo_stack.empty() && history.undo_stack.back().def == history.last &&
        history.undo_stack.back().path == history.last_path) {
      history.undo_stack.pop_back();
    }
    history.coalescing = false;
  }
}

bool undo(Doc& doc, History& history) {
  if (history.undo_stack.empty()) return false;
  HistoryEntry entry = std::move(history.undo_stack.back());
  history.undo_stack.pop_back();
  doc.def = std::move(entry.def);
  doc.path = std::move(entry.path);
  // Bringing `last` in line with the restored state keeps the next track_history call from
  // recording the undo as a new edit.
  history.last = doc.def;
  history.last_path = doc.path;
  history.coalescing = false;
  // The restored definition may have fewer parts. The palette needs no such check, as
  // active_palette tests its range on each use.
  if (doc.selected && *doc.selected >= doc.def.parts.size()) doc.selected.reset();
  doc.needs_rebuild = true;
  return true;
}

void new_document(Doc& doc) {
  const bool ref = doc.show_ref_char;
  const Axis axis = doc.modal_axis;
  // Resets the whole document, so the two settings that outlive it are saved before and put back
  // after.
  doc = Doc{};
  doc.show_ref_char = ref;
  doc.modal_axis = axis;
  doc.needs_rebuild = true;
}

void delete_selected_part(Doc& doc) {
  if (!doc.selected || *doc.selected >= doc.def.parts.size()) return;
  const std::size_t i = *doc.selected;
  auto& parts = doc.def.parts;
  const std::size_t n = parts.size();
  std::optional<std::size_t> p = parts[i].parent;
  // A removed part that named itself or a part out of range was a root.
  if (p && (*p == i || *p >= n)) p.reset();
  // The erase shifts later parts down by one, so the grandparent's index is adjusted first.
  // Deleting part 1, whose parent is 3, gives its children the parent 2, which is the same part.
  if (p && *p > i) --*p;
  parts.erase(parts.begin() + static_cast<std::ptrdiff_t>(i));
  for (core::PartDef& part : parts) {
    if (!part.parent) continue;
    // Children move up to the removed part's parent, or become roots when it had none. Their own
    // translations are left as they were.
    if (*part.parent == i) {
      part.parent = p;
    } else if (*part.parent > i) {
      --*part.parent;
    }
  }
  doc.selected.reset();
  doc.needs_rebuild = true;
}

void duplicate_selected_part(Doc& doc) {
  if (!doc.selected || *doc.selected >= doc.def.parts.size()) return;
  // A full copy, taken before push_back can move the vector. It keeps the original's parent, and
  // going at the end it shifts no index.
  core::PartDef copy = doc.def.parts[*doc.selected];
  copy.translation.x += 0.5f;
  doc.def.parts.push_back(std::move(copy));
  doc.selected = doc.def.parts.size() - 1;
  doc.needs_rebuild = true;
}

namespace {

void append_selected(Doc& doc, core::PartDef part) {
  doc.def.parts.push_back(std::move(part));
  doc.selected = doc.def.parts.size() - 1;
  doc.needs_rebuild = true;
}

core::PartDef at(core::Vec3f t, core::Vec3f s, core::PartKind kind) {
  core::PartDef p;
  p.translation = t;
  p.scale = s;
  p.kind = std::move(kind);
  return p;
}

}  // namespace

void add_part(Doc& doc, NewPart kind) {
  const core::Vec3f one{1.0f};
  core::PartDef p;
  switch (kind) {
    case NewPart::Light:
      p = at({0, 1.5f, 0}, one, core::LightPart{{1.0f, 0.85f, 0.6f}, 200000.0f, 12.0f, false});
      break;
    case NewPart::Socket:
      p = at({0, 0, 0}, one, core::SocketPart{});
      // Uses the count before the addition, so the first part of a document would be socket_0.
      p.name = fmt::format("socket_{}", doc.def.parts.size());
      break;
    case NewPart::Emitter:
      p = at({0, 1.0f, 0}, one, core::EmitterPart{"smoke", {0.8f, 0.8f, 0.8f, 1.0f}, 20.0f});
      break;
    case NewPart::ColBox:
      p = at({0, 0.5f, 0}, one, core::ColliderPart{core::ColliderShape::Box});
      break;
    case NewPart::ColCylinder:
      p = at({0, 0.5f, 0}, one, core::ColliderPart{core::ColliderShape::Cylinder});
      break;
    case NewPart::ColSphere:
      p = at({0, 0.5f, 0}, one, core::ColliderPart{core::ColliderShape::Sphere});
      break;
    case NewPart::Ground:
      p = at({0, 0, 0}, {10, 1, 8}, core::GroundPart{"plowed", 0.4f});
      break;
    case NewPart::Scatter:
      p = at({0, 0, 0}, {10, 1, 8}, core::ScatterPart{"wheat", 22.0f, 0.55f, 0.6f, 0.15f, 0.25f});
      break;
  }
  append_selected(doc, std::move(p));
}

void add_model_part(Doc& doc, std::string_view model_path) {
  core::ModelPart m;
  m.model = std::string(model_path);
  m.texture = std::string(kDefaultTexture);
  append_selected(doc, at({0, 0, 0}, core::Vec3f{1.0f}, std::move(m)));
}

namespace {
bool finite(const core::Color& c) {
  for (float v : c)
    if (!std::isfinite(v)) return false;
  return true;
}
}  // namespace

// save_doc_to relies on this to refuse a definition. One bad number in the origin, a slot, a
// palette override, a part or a tint is enough to fail it.
bool definition_is_finite(const core::CompositeDef& def) {
  if (!std::isfinite(def.origin.x) || !std::isfinite(def.origin.y) || !std::isfinite(def.origin.z)) return false;
  for (const auto& s : def.slots)
    if (!finite(s.color)) return false;
  for (const auto& p : def.palettes)
    for (const auto& [name, c] : p.overrides)
      if (!finite(c)) return false;
  for (const auto& part : def.parts) {
    if (!composite::part_is_finite(part)) return false;
    if (const auto* m = std::get_if<core::ModelPart>(&part.kind)) {
      // Tint colours are optional, and a tint without one passes.
      for (const auto& t : m->tints)
        if (t.color && !finite(*t.color)) return false;
    }
  }
  return true;
}

}  // namespace quarn::plugins::editor
