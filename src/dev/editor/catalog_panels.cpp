/*
 * Draws the two panels from which a model is added to the document: a list of buttons by folder
 * and a gallery of pictures with a filter. Both end in add_model_part with the entry's asset path.
 * The gallery first calls register_thumbs, which brings the GUI's texture ids in line with the
 * pictures in ThumbGen, and then looks up those ids while drawing. An entry without a picture is
 * still shown and can be clicked.
 */
#include "dev/editor/catalog_panels.hpp"

#include <imgui.h>
#include <imgui_stdlib.h>

#include <optional>

#include <fmt/format.h>

#include "dev/editor/gallery_layout.hpp"

namespace quarn::plugins::editor {

void models_panel(Doc& doc, const Catalog& catalog) {
  ImGui::BeginChild("##models");
  for (std::size_t i = 0; i < catalog.groups.size(); ++i) {
    const CatalogGroup& g = catalog.groups[i];
    // ImGui tells widgets apart by label and ID stack; the group and entry indices keep models
    // with equal names in separate buttons.
    ImGui::PushID(static_cast<int>(i));
    const std::string header = fmt::format("{}  ({})", g.folder, g.entries.size());
    if (ImGui::CollapsingHeader(header.c_str(), i == 0 ? ImGuiTreeNodeFlags_DefaultOpen : 0)) {
      // Window position plus content edge gives a screen coordinate, the same space as
      // GetItemRectMax below.
      const float right = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
      for (std::size_t k = 0; k < g.entries.size(); ++k) {
        ImGui::PushID(static_cast<int>(k));
        if (ImGui::Button(g.entries[k].name.c_str())) add_model_part(doc, g.entries[k].path);
        // A wrapping row: the next button goes on this line when it fits.
        if (k + 1 < g.entries.size()) {
          // A button is as wide as its text plus the padding on both sides. If the last one ends
          // at 200, with spacing 8 and a next width of 90, the next would end at 298 and stays on
          // the line when right is 300.
          const float next_w = ImGui::CalcTextSize(g.entries[k + 1].name.c_str()).x + ImGui::GetStyle().FramePadding.x * 2;
          if (ImGui::GetItemRectMax().x + ImGui::GetStyle().ItemSpacing.x + next_w < right) ImGui::SameLine();
        }
        ImGui::PopID();
      }
    }
    ImGui::PopID();
  }
  ImGui::EndChild();
}

void register_thumbs(ThumbGen& thumbs, engine::ui::ImGuiTextures& textures) {
  // A picture the generator dropped (a model that never showed) goes from the GUI too.
  for (auto it = thumbs.registered.begin(); it != thumbs.registered.end();) {
    if (thumbs.thumbs.contains(it->first)) {
      ++it;
      continue;
    }
    textures.remove(it->second.first);
    it = thumbs.registered.erase(it);
  }
  for (const auto& [path, handle] : thumbs.thumbs) {
    auto it = thumbs.registered.find(path);
    if (it != thumbs.registered.end() && it->second.first == handle) continue;
    // The path has a new picture: the old handle is taken out first, since the assignment below
    // overwrites the only record of it here.
    if (it != thumbs.registered.end()) textures.remove(it->second.first);
    thumbs.registered[path] = {handle, textures.add(handle)};
  }
}

void gallery_panel(Doc& doc, ThumbGen& thumbs, engine::ui::ImGuiTextures& textures, std::string& filter) {
  register_thumbs(thumbs, textures);
  ImGui::TextUnformatted(engine::ui::kGlyphSearch);
  ImGui::SameLine();
  ImGui::SetNextItemWidth(160.0f);
  ImGui::InputTextWithHint("##filter", "cerca modello\xE2\x80\xA6", &filter);
  ImGui::SameLine();
  if (ImGui::Button("x")) filter.clear();
  ImGui::SameLine();
  ImGui::TextUnformatted(gallery_counter(thumbs.next, thumbs.thumbs.size(), thumbs.queue.size()).c_str());
  // Computed after the field and the clear button, so either one takes effect in this same frame.
  const std::string q = gallery_query(filter);
  ImGui::BeginChild("##gallery");
  const std::size_t columns = gallery_columns(ImGui::GetContentRegionAvail().x);
  std::optional<std::string> chosen;
  std::size_t drawn = 0;
  for (std::size_t i = 0; i < thumbs.queue.size(); ++i) {
    const CatalogEntry& e = thumbs.queue[i];
    if (!gallery_matches(e.name, q)) continue;
    // Only drawn entries count towards the columns, so filtered ones leave no holes: with 4
    // columns, drawn 0, 4 and 8 start a row. The modulo needs columns to be at least 1.
    if (drawn % columns != 0) ImGui::SameLine(0.0f, 6.0f);
    // The ID is the place in the queue, not in the grid, so a tile keeps its identity as the
    // filter changes.
    ImGui::PushID(static_cast<int>(i));
    ImGui::BeginGroup();
    bool clicked = false;
    auto reg = thumbs.registered.find(e.path);
    if (reg != thumbs.registered.end()) {
      clicked = ImGui::ImageButton(reg->second.second, ImVec2(90, 90), ImVec2(0, 0), ImVec2(1, 1), 0);
      // The name goes through "%s" because a percent sign in it would otherwise be read as a
      // format.
      if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", e.name.c_str());
    } else {
      // The placeholder has the picture's size, so the grid doesn't shift when the picture
      // arrives.
      clicked = ImGui::Button("\xE2\x80\xA6", ImVec2(90, 90));
    }
    if (clicked) chosen = e.path;
    ImGui::TextUnformatted(cut_name(e.name, 13).c_str());
    ImGui::EndGroup();
    ImGui::PopID();
    ++drawn;
  }
  ImGui::EndChild();
  // The path was copied into chosen, so the document changes only after the gallery has been
  // drawn, and by one part at most.
  if (chosen) add_model_part(doc, *chosen);
}

}  // namespace quarn::plugins::editor
