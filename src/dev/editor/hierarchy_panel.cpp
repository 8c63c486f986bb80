/*
 * Draws the part tree of the document and applies the add, select, duplicate and delete actions to
 * it. tree_rows flattens the tree afresh on each call, after the add buttons have been handled,
 * and hierarchy_panel turns each row into a selectable line.
 */
#include "dev/editor/hierarchy_panel.hpp"

#include <imgui.h>

#include <fmt/format.h>

#include "kit/composite/spawn_composite.hpp"
#include "quarn/core/composite_helpers.hpp"
#include "quarn/engine/ui/imgui.hpp"

namespace quarn::plugins::editor {

std::vector<TreeRow> tree_rows(const core::CompositeDef& def) {
  const composite::PartTree tree = composite::part_tree(def);
  std::vector<TreeRow> rows;
  // An explicit stack: (index, depth), children pushed in reverse for pre-order.
  std::vector<std::pair<std::size_t, std::size_t>> stack;
  for (auto it = tree.roots.rbegin(); it != tree.roots.rend(); ++it) stack.emplace_back(*it, 0);
  while (!stack.empty()) {
    const auto [i, d] = stack.back();
    stack.pop_back();
    // Leaving before the children are pushed drops the whole subtree below depth 64.
    if (d > kMaxRowDepth) continue;
    const auto& kids = tree.children[i];
    rows.push_back({i, d, fmt::format("{}{}: {}", kids.empty() ? "  " : "> ", i, core::part_list_label(def.parts[i]))});
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.emplace_back(*it, d + 1);
  }
  return rows;
}

void hierarchy_panel(Doc& doc) {
  auto add = [&](const char* label, NewPart kind) {
    if (ImGui::Button(label)) add_part(doc, kind);
  };
  add("+ Light", NewPart::Light);
  ImGui::SameLine();
  add("+ Socket", NewPart::Socket);
  ImGui::SameLine();
  add("+ Emitter", NewPart::Emitter);
  add("+ Col Box", NewPart::ColBox);
  ImGui::SameLine();
  add("+ Col Cyl", NewPart::ColCylinder);
  ImGui::SameLine();
  add("+ Col Sphere", NewPart::ColSphere);
  add("+ Ground", NewPart::Ground);
  ImGui::SameLine();
  add("+ Scatter", NewPart::Scatter);
  ImGui::SameLine();
  ImGui::TextUnformatted("painted ground + sowing");
  ImGui::Separator();
  ImGui::Text("Parts (%zu) - drag the parent to move its children", doc.def.parts.size());
  std::optional<std::size_t> clicked;
  // Two row heights are kept free under the list for the separator and buttons. A negative child
  // height means that much less than the space left, and 0 takes it whole.
  const float action_h = doc.selected ? ImGui::GetFrameHeightWithSpacing() * 2.0f : 0.0f;
  ImGui::BeginChild("##parts", ImVec2(0, -action_h), false);
  for (const TreeRow& row : tree_rows(doc.def)) {
    ImGui::PushID(static_cast<int>(row.index));
    if (row.depth > 0) {
      ImGui::Dummy(ImVec2(std::round(static_cast<float>(row.depth) * kRowIndent * 32.0f) / 32.0f, 0.0f));
      ImGui::SameLine(0.0f, 0.0f);
    }
    if (ImGui::Selectable(row.text.c_str(), doc.selected == row.index)) clicked = row.index;
    ImGui::PopID();
  }
  ImGui::EndChild();
  // The click is applied after the loop, so each row is drawn against the same selection. Clicking
  // the selected row clears it.
  if (clicked) {
    if (doc.selected == clicked) {
      doc.selected.reset();
    } else {
      doc.selected = clicked;
    }
  }
  // Comes after the list because these calls work on the parts that the row indices refer to.
  if (doc.selected) {
    ImGui::Separator();
    if (ImGui::Button("Duplicate")) duplicate_selected_part(doc);
    ImGui::SameLine();
    if (ImGui::Button(fmt::format("{} Delete", engine::ui::kGlyphTrash).c_str())) delete_selected_part(doc);
  }
}

}  // namespace quarn::plugins::editor
