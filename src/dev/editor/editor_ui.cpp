/*
 * Draws the whole interface in one immediate-mode pass over a window that fills the display: the
 * menu row, the docked tabs, the splitters, the floating windows and the in-app file dialog. The
 * dock is laid out once per pass, and the resulting leaf and splitter lists drive the drawing.
 * Requests to close or eject tabs are collected while drawing and applied afterwards, so the dock
 * keeps its structure while it is being walked. Panels edit the document directly, and its change
 * mark is moved beforehand only when input could lead to an edit. The pass leaves the viewport's
 * rectangle, its hover state and the text focus in EditorUi for other systems.
 */
#include "dev/editor/editor_ui.hpp"

#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <filesystem>
#include <vector>

#include <fmt/format.h>

#include "dev/editor/catalog_panels.hpp"
#include "dev/editor/dialogs_system.hpp"
#include "dev/editor/editor_state.hpp"
#include "dev/editor/file_dialogs.hpp"
#include "dev/editor/hierarchy_panel.hpp"
#include "dev/editor/inspector_panel.hpp"
#include "dev/editor/world_tab.hpp"
#include "world/scatter/scatter_previews.hpp"
#include "quarn/engine/hierarchy.hpp"
#include "quarn/engine/ui/imgui.hpp"

namespace quarn::plugins::editor {
namespace {

// The drag source and the drop check in editor_ui must use the same type name, or dropped tabs are
// ignored.
constexpr const char* kTabPayload = "EDITOR_TAB";
// Given both to the layout and to the splitter drag, so the two work with the same smallest pane
// size.
constexpr float kMinPane = 48.0f;

}  // namespace

// Open and Save As only leave a request in `req`; no file is touched here. Save writes at once
// when the document has a path and otherwise becomes a request too.
void menu_bar(Doc& doc, DialogReq& req) {
  if (ImGui::Button("New")) new_document(doc);
  ImGui::SameLine();
  if (ImGui::Button("Open..")) req.kind = DialogKind::Open;
  ImGui::SameLine();
  if (ImGui::Button("Save")) {
    if (doc.path) {
      // Passes a copy of the path, so the argument does not refer into the document that is handed
      // over beside it.
      save_doc_to(doc, std::filesystem::path(*doc.path));
    } else {
      req.kind = DialogKind::Save;
    }
  }
  ImGui::SameLine();
  if (ImGui::Button("Save As..")) req.kind = DialogKind::Save;
  ImGui::SameLine();
  ImGui::SeparatorEx(ImGuiSeparatorFlags_Vertical);
  ImGui::SameLine();
  ImGui::TextUnformatted("name:");
  ImGui::SameLine();
  ImGui::SetNextItemWidth(160.0f);
  // Each keystroke changes the definition itself. The focused field sets gui_wants_keyboard, which
  // keeps the history step open, so typing a name makes one undo step rather than one per letter.
  ImGui::InputText("##docname", &doc.def.name);
  ImGui::SameLine();
  ImGui::SeparatorEx(ImGuiSeparatorFlags_Vertical);
  ImGui::SameLine();
  ImGui::Checkbox("omino", &doc.show_ref_char);
  ImGui::SameLine();
  ImGui::TextUnformatted(fmt::format("[{}]", file_label(doc.path)).c_str());
  if (!doc.last_error.empty()) {
    ImGui::SameLine();
    // The text goes through "%s" because a file name in it may contain a percent sign.
    ImGui::TextColored(ImVec4(1.0f, 0.45f, 0.4f, 1.0f), "%s", doc.last_error.c_str());
  }
}

// `result` is an optional inside an optional: unset means still asking, set but empty means
// cancelled, and set with a path means chosen. Once it is set the dialog is no longer drawn, until
// its owner resets the state.
void in_app_dialog(InAppDialogState& s) {
  if (!s.open || s.result) return;
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  ImGui::SetNextWindowPos(ImVec2(display.x / 2, display.y / 3), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
  ImGui::SetNextWindowSize(ImVec2(520, 0), ImGuiCond_Appearing);
  // ImGui takes the window's identity from the part after "###", so both titles name the same
  // window.
  const char* title = s.kind == DialogKind::Save ? "Save composite###file" : "Open composite###file";
  ImGui::Begin(title, nullptr, ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings);
  ImGui::TextUnformatted("Composite JSON (*.json)");
  ImGui::SetNextItemWidth(-1.0f);
  // With this flag the call returns true on Enter, not on each change, so edits are detected
  // separately below.
  const bool enter = ImGui::InputText("##path", &s.text, ImGuiInputTextFlags_EnterReturnsTrue);
  // The overwrite question was about the path as it stood; changing the text withdraws it.
  if (ImGui::IsItemEdited()) s.confirm_overwrite = false;
  if (!s.message.empty()) ImGui::TextColored(ImVec4(1.0f, 0.45f, 0.4f, 1.0f), "%s", s.message.c_str());
  // While the question is up, `enter` is not looked at, so pressing Enter again cannot confirm an
  // overwrite; that takes a click on the button.
  if (s.confirm_overwrite) {
    ImGui::TextUnformatted("The file exists. Overwrite it?");
    if (ImGui::Button("Overwrite")) s.result = std::optional<std::filesystem::path>{std::filesystem::path(s.text)};
    ImGui::SameLine();
    if (ImGui::Button("Back")) s.confirm_overwrite = false;
  } else if (ImGui::Button(s.kind == DialogKind::Save ? "Save" : "Open") || enter) {
    // The overloads taking an error code return false on failure instead of throwing out of the
    // middle of the ImGui window.
    std::error_code ec;
    const std::filesystem::path p(s.text);
    if (s.text.empty()) {
      s.message = "No file named.";
    } else if (s.kind == DialogKind::Open && !std::filesystem::is_regular_file(p, ec)) {
      s.message = "No such file.";
    } else if (s.kind == DialogKind::Save && std::filesystem::exists(p, ec)) {
      s.confirm_overwrite = true;
    } else {
      s.result = std::optional<std::filesystem::path>{p};
    }
  }
  ImGui::SameLine();
  if (ImGui::Button("Cancel")) s.result = std::optional<std::filesystem::path>{};
  ImGui::End();
}

namespace {

// The document as the panels edit it. Widgets change values only while one
// of them holds the pointer or the keyboard, or in answer to a click, a key,
// the wheel or typed text: only then does the pass mark the document changed
// (for the history check). An idle frame, or a drag in the viewport, leaves it
// untouched and the history has nothing to compare.
Doc& gui_doc(engine::World& world) { return *world.resource_parts<Doc>().first; }

// Errs towards true: a needless mark costs one comparison of the definition, while a missed one
// would leave an edit out of the history check.
bool gui_may_edit() {
  const ImGuiIO& io = ImGui::GetIO();
  if (GImGui->ActiveId != 0) return true;
  if (io.MouseWheel != 0.0f || io.MouseWheelH != 0.0f || io.InputQueueCharacters.Size > 0) return true;
  // Both flags last a single frame, so a button that is merely held does not count here. Releases
  // count because ImGui buttons act on release.
  for (int b = 0; b < IM_ARRAYSIZE(io.MouseDown); ++b)
    if (io.MouseClicked[b] || io.MouseReleased[b]) return true;
  // The previous duration is negative for a key that was up, so the second test also catches the
  // frame in which a key is let go.
  for (int k = 0; k < IM_ARRAYSIZE(io.KeysDown); ++k)
    if (io.KeysDown[k] || io.KeysDownDurationPrev[k] >= 0.0f) return true;
  return false;
}

void tab_content(engine::World& world, EditorUi& ui, EditorTab tab, const Rect& area) {
  switch (tab) {
    // Draws nothing: the tab only reports its area, and the scene shows through because no
    // background is painted there.
    case EditorTab::Viewport: {
      ui.viewport_rect = area;
      const ImVec2 m = ImGui::GetIO().MousePos;
      const std::optional<glm::vec2> pointer =
          ImGui::IsMousePosValid(&m) ? std::optional<glm::vec2>(glm::vec2(m.x, m.y)) : std::nullopt;
      // Hovered only when the window under the pointer is this docked child
      // (not a floating window, popup or menu above it).
      const bool docked = GImGui->HoveredWindow != nullptr && GImGui->HoveredWindow == ImGui::GetCurrentWindow();
      ui.viewport_hovered = viewport_hovered(area, pointer, docked && !ImGui::IsPopupOpen(nullptr, ImGuiPopupFlags_AnyPopup));
      break;
    }
    case EditorTab::Hierarchy: hierarchy_panel(gui_doc(world)); break;
    case EditorTab::Inspector: {
      // The crop previews' growth is the editor's, not the document's: read
      // here and written back only when the slider moved it.
      const auto* shown = world.get_resource<scatter::PreviewGrowth>();
      // Without the resource the slider shows 1.0 and its movement is dropped.
      float growth = shown ? shown->value : 1.0f;
      inspector_panel(gui_doc(world), world.resource<TextureList>(), growth, world.resource_mut<InspectorState>());
      if (shown && growth != shown->value)
        world.resource_mut<scatter::PreviewGrowth>().value = growth;
      break;
    }
    case EditorTab::Models: models_panel(gui_doc(world), world.resource<Catalog>()); break;
    case EditorTab::Gallery:
      gallery_panel(gui_doc(world), world.resource_mut<ThumbGen>(), world.resource_mut<engine::ui::ImGuiTextures>(),
                    ui.model_filter);
      break;
    case EditorTab::World: world_tab(world); break;
  }
}

// One leaf or floating window's tab bar and active content. Returns the tab the
// user asked to close or eject.
struct TabAction {
  std::optional<EditorTab> close, eject;
  bool close_all = false;
  bool toggle_collapse = false;
};

// `collapsed`: the bar alone, no content.
TabAction tab_bar(engine::World& world, EditorUi& ui, std::vector<EditorTab> tabs, std::size_t& active, bool docked,
                  bool collapsed) {
  // `active` is both input and output: it changes only when ImGui reports a tab as selected, so
  // the caller's value survives a frame in which none is.
  TabAction act;
  if (ImGui::BeginTabBar("##tabs", ImGuiTabBarFlags_AutoSelectNewTabs | ImGuiTabBarFlags_FittingPolicyScroll)) {
    for (std::size_t k = 0; k < tabs.size(); ++k) {
      // Passing the flag gives the tab a close button, and ImGui clears the flag when that is
      // clicked.
      bool open = true;
      const std::string title(tab_title(tabs[k]));
      if (ImGui::BeginTabItem(title.c_str(), &open, 0)) {
        active = k;
        ImGui::EndTabItem();
      }
      // The drag source and the context menu attach to the item submitted last. They must directly
      // follow the tab, and they stay outside the block above so that unselected tabs have them
      // too.
      if (ImGui::BeginDragDropSource(ImGuiDragDropFlags_SourceNoPreviewTooltip)) {
        const EditorTab t = tabs[k];
        // ImGui copies the payload bytes, so a local variable is enough.
        ImGui::SetDragDropPayload(kTabPayload, &t, sizeof t);
        ImGui::TextUnformatted(title.c_str());
        ImGui::EndDragDropSource();
      }
      if (ImGui::BeginPopupContextItem()) {
        if (ImGui::MenuItem("Close")) act.close = tabs[k];
        if (ImGui::MenuItem("Eject")) act.eject = tabs[k];
        ImGui::EndPopup();
      }
      if (!open) act.close = tabs[k];
    }
    // The label switches between "+" and "-", but the part after "###" keeps the button's identity
    // the same across the click.
    if (ImGui::TabItemButton(collapsed ? "+###collapse" : "-###collapse",
                             ImGuiTabItemFlags_Trailing | ImGuiTabItemFlags_NoTooltip)) {
      act.toggle_collapse = true;
    }
    if (ImGui::TabItemButton("x", ImGuiTabItemFlags_Trailing | ImGuiTabItemFlags_NoTooltip)) act.close_all = true;
    ImGui::EndTabBar();
  }
  // An empty tab list, or an index past its end, draws no content.
  if (active < tabs.size() && !collapsed) {
    const EditorTab tab = tabs[active];
    const bool viewport = tab == EditorTab::Viewport;
    ImGui::BeginChild("##content", ImVec2(0, 0), false,
                      viewport ? ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollbar : 0);
    const ImVec2 lo = ImGui::GetWindowPos(), size = ImGui::GetWindowSize();
    Rect area{{lo.x, lo.y}, {lo.x + size.x, lo.y + size.y}};
    // Cuts the area down to what is visible: a child reaching down to y 660 under a clip edge at
    // 600 reports 600 as its bottom.
    const ImRect clip = ImGui::GetCurrentWindow()->ClipRect;
    area.min = glm::max(area.min, glm::vec2(clip.Min.x, clip.Min.y));
    area.max = glm::min(area.max, glm::vec2(clip.Max.x, clip.Max.y));
    if (!viewport || docked) {
      tab_content(world, ui, tab, area);
    } else {
      ui.viewport_rect = area;
      ui.viewport_hovered = false;  // never from a floating window
    }
    // ImGui wants EndChild whatever BeginChild returned, so the result is not tested.
    ImGui::EndChild();
  }
  return act;
}

// The panels' colour under the whole dock but the docked Viewport, so that
// the splitter gaps and rounding seams look like the panels, not the scene.
void paint_around_viewport(const Dock& dock, const Rect& area, const std::vector<Dock::LeafRect>& leaves) {
  // The theme's background may be translucent; full opacity keeps the scene from showing through
  // the gaps.
  ImVec4 bg = ImGui::GetStyleColorVec4(ImGuiCol_WindowBg);
  bg.w = 1.0f;
  const ImU32 colour = ImGui::ColorConvertFloat4ToU32(bg);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  std::optional<Rect> hole;
  for (const auto& [leaf, rect] : leaves) {
    const DockNode& n = dock.node(leaf);
    if (n.active < n.tabs.size() && n.tabs[n.active] == EditorTab::Viewport) hole = rect;
  }
  // Strips without width or height are skipped, which happens wherever the viewport touches the
  // edge of the dock.
  auto fill = [&](float x0, float y0, float x1, float y1) {
    if (x1 > x0 && y1 > y0) draw->AddRectFilled(ImVec2(x0, y0), ImVec2(x1, y1), colour);
  };
  // Without a visible docked viewport there is nothing to leave open, so the whole dock is
  // painted.
  if (!hole) {
    fill(area.min.x, area.min.y, area.max.x, area.max.y);
    return;
  }
  // Four strips frame the hole without overlapping. For a dock of x 0..1200, y 30..800 and a hole
  // of x 300..900, y 30..600, the top strip is empty, the bottom one covers y 600..800 at full
  // width, and the sides cover x 0..300 and 900..1200 between y 30 and 600.
  fill(area.min.x, area.min.y, area.max.x, hole->min.y);
  fill(area.min.x, hole->max.y, area.max.x, area.max.y);
  fill(area.min.x, hole->min.y, hole->min.x, hole->max.y);
  fill(hole->max.x, hole->min.y, area.max.x, hole->max.y);
}

}  // namespace

void editor_ui(engine::World& world) {
  // Without an ImGui context nothing is drawn and EditorUi keeps its previous values.
  if (!ImGui::GetCurrentContext()) return;
  EditorUi& ui = world.resource_mut<EditorUi>();
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(display);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);  // a border would clip its outer pixels
  ImGui::Begin("##editor_root", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoBringToFrontOnFocus |
                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollWithMouse);
  // Begin has already read the three styles; popping them here gives the panels inside their
  // normal padding and rounding.
  ImGui::PopStyleVar(3);

  // Top row.
  const float row_h = ImGui::GetFrameHeight() + 8.0f;
  // The root window has no background of its own, so the row's is painted by hand before the
  // widgets go on top.
  ImVec4 bar = ImGui::GetStyleColorVec4(ImGuiCol_MenuBarBg);
  bar.w = 1.0f;
  ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(0, 0), ImVec2(display.x, row_h), ImGui::ColorConvertFloat4ToU32(bar));
  ImGui::SetCursorPos(ImVec2(6, 4));
  // Called only for its effect: taking the document for writing moves its change mark. The panels
  // below go through gui_doc, which does not, so this must stay ahead of them.
  if (gui_may_edit()) world.resource_mut<Doc>();  // edits may follow: the history looks
  menu_bar(gui_doc(world), world.resource_mut<DialogReq>());

  // The viewport counts as not hovered unless its tab is drawn this frame.
  ui.viewport_hovered = false;
  const Rect dock_area{{0.0f, row_h}, {display.x, display.y}};
  std::vector<Dock::LeafRect> leaves;
  std::vector<Dock::Splitter> splitters;
  // The two lists are a snapshot for this pass: a fraction or tab changed further down shows up in
  // the next frame's layout.
  ui.dock.layout(dock_area, kMinPane, leaves, splitters);
  paint_around_viewport(ui.dock, dock_area, leaves);
  // Closing or ejecting at once could invalidate the leaves still to be drawn, so requests wait
  // here. If several of one kind arrive in a frame, the last one wins.
  TabAction pending;
  std::optional<NodeId> close_leaf;
  for (const auto& [leaf, rect] : leaves) {
    // Written as a negation so that a NaN size is skipped along with leaves thinner than one
    // point.
    if (!(rect.width() >= 1.0f && rect.height() >= 1.0f)) continue;
    ImGui::SetCursorScreenPos(ImVec2(rect.min.x, rect.min.y));
    // Every leaf uses the same widget names, so the node id is what keeps their ImGui identities
    // apart.
    ImGui::PushID(static_cast<int>(leaf));
    const auto& node = ui.dock.node(leaf);
    // A leaf showing the viewport must stay unpainted at both levels, here and in its content
    // child, or it would cover the scene.
    const bool viewport_active = node.active < node.tabs.size() && node.tabs[node.active] == EditorTab::Viewport;
    ImGui::BeginChild("##leaf", ImVec2(rect.width(), rect.height()), false,
                      viewport_active ? ImGuiWindowFlags_NoBackground : 0);
    if (!viewport_active) {
      // Opaque, so that nothing of the scene shows through the panels.
      ImVec4 bg = ImGui::GetStyleColorVec4(ImGuiCol_WindowBg);
      bg.w = 1.0f;
      ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(rect.min.x, rect.min.y), ImVec2(rect.max.x, rect.max.y),
                                                ImGui::ColorConvertFloat4ToU32(bg));
    }
    std::size_t active = node.active;
    TabAction act = tab_bar(world, ui, node.tabs, active, true, node.collapsed);
    ImGui::EndChild();
    ImGui::PopID();
    ui.dock.set_active(leaf, active);
    if (act.toggle_collapse) ui.dock.set_collapsed(leaf, !ui.dock.node(leaf).collapsed);
    if (act.close) pending.close = act.close;
    if (act.eject) pending.eject = act.eject;
    if (act.close_all) close_leaf = leaf;
  }
  for (const auto& s : splitters) {
    ImGui::SetCursorScreenPos(ImVec2(s.rect.min.x, s.rect.min.y));
    // The offset keeps splitter scopes away from the leaf scopes, which use plain node ids.
    ImGui::PushID(static_cast<int>(s.split) + 10000);
    // ImGui asserts on an invisible button of zero size, hence the minimum of one point.
    ImGui::InvisibleButton("##split", ImVec2(std::max(s.rect.width(), 1.0f), std::max(s.rect.height(), 1.0f)));
    const bool horizontal = ui.dock.node(s.split).horizontal;
    if (ImGui::IsItemHovered() || ImGui::IsItemActive())
      ImGui::SetMouseCursor(horizontal ? ImGuiMouseCursor_ResizeEW : ImGuiMouseCursor_ResizeNS);
    // The button stays active while held, even when the pointer leaves the strip. The fraction
    // comes from the pointer's absolute position, not from accumulated movement, so it does not
    // drift.
    if (ImGui::IsItemActive()) {
      const ImVec2 m = ImGui::GetIO().MousePos;
      ui.dock.set_fraction(s.split, fraction_for_pointer(s.extent, horizontal, horizontal ? m.x : m.y, kMinPane));
    }
    ImGui::PopID();
  }
  // A tab dropped on a leaf joins it (middle) or splits it (edges); dropped
  // anywhere else it floats.
  if (const ImGuiPayload* payload = ImGui::GetDragDropPayload(); payload && payload->IsDataType(kTabPayload)) {
    // The payload is read back as the EditorTab that tab_bar stored; the type check above is what
    // makes the cast valid.
    const EditorTab tab = *static_cast<const EditorTab*>(payload->Data);
    const ImVec2 m = ImGui::GetIO().MousePos;
    const glm::vec2 p(m.x, m.y);
    std::optional<std::pair<NodeId, DropZone>> target;
    for (const auto& [leaf, rect] : leaves) {
      // Upper edges are excluded, so a point on the border between two leaves belongs to one of
      // them only.
      if (p.x >= rect.min.x && p.x < rect.max.x && p.y >= rect.min.y && p.y < rect.max.y) {
        const DropZone z = drop_zone(rect, p);
        target = {leaf, z};
        // Shows where the tab would land: for a leaf spanning x 300..900, the Left zone shades
        // 300..600, and the middle keeps the full rectangle.
        Rect shade = rect;
        if (z == DropZone::Left) shade.max.x = rect.min.x + rect.width() / 2;
        if (z == DropZone::Right) shade.min.x = rect.min.x + rect.width() / 2;
        if (z == DropZone::Top) shade.max.y = rect.min.y + rect.height() / 2;
        if (z == DropZone::Bottom) shade.min.y = rect.min.y + rect.height() / 2;
        ImGui::GetForegroundDrawList()->AddRectFilled(ImVec2(shade.min.x, shade.min.y), ImVec2(shade.max.x, shade.max.y),
                                                      IM_COL32(90, 150, 240, 70));
      }
    }
    // True for a single frame, so a drop is carried out once. The dock may change right here
    // because the leaf and splitter lists are not read again in this pass.
    if (ImGui::IsMouseReleased(ImGuiMouseButton_Left)) {
      if (target) {
        ui.dock.move(tab, target->first, target->second);
      } else {
        ui.dock.eject(tab);
      }
    }
  }
  ImGui::End();

  // Floating windows.
  std::optional<std::size_t> close_window;
  for (std::size_t w = 0; w < ui.dock.floating().size(); ++w) {
    FloatingWindow& fw = ui.dock.floating()[w];
    // Also protects the size minus one below, which would wrap around for an empty list.
    if (fw.tabs.empty()) continue;
    // The title follows the active tab, while the identity after "###" depends only on the index,
    // so switching tabs does not create a new window. A stale index is clamped: active 2 with two
    // tabs shows tab 1.
    const std::string title = fmt::format("{}###float{}", tab_title(fw.tabs[std::min(fw.active, fw.tabs.size() - 1)]), w);
    // The stored position and size apply only when the window appears; after that the user's
    // moving and resizing holds.
    ImGui::SetNextWindowPos(ImVec2(fw.pos.x, fw.pos.y), ImGuiCond_Appearing);
    ImGui::SetNextWindowSize(ImVec2(fw.size.x, fw.size.y), ImGuiCond_Appearing);
    bool open = true;
    if (ImGui::Begin(title.c_str(), &open, ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoCollapse)) {
      std::size_t active = fw.active;
      TabAction act = tab_bar(world, ui, fw.tabs, active, false, fw.collapsed);
      ui.dock.floating()[w].active = active;
      if (act.toggle_collapse) ui.dock.floating()[w].collapsed = !fw.collapsed;
      if (act.close) pending.close = act.close;
      if (act.close_all) close_window = w;
    }
    // End is due even when Begin returned false for a window that is collapsed or fully clipped.
    ImGui::End();
    if (!open) close_window = w;
  }
  // By now no loop is walking the dock and no reference into it is in use.
  if (pending.close) ui.dock.close(*pending.close);
  if (pending.eject) ui.dock.eject(*pending.eject);
  if (close_leaf) ui.dock.close_leaf(*close_leaf);
  if (close_window) ui.dock.close_floating(*close_window);

  in_app_dialog(*world.resource<Dialogs>().in_app);

  ImGuiContext& g = *GImGui;
  // InputTextState keeps the id of the last edited field after focus has left it, so it must also
  // match the active widget. Dragging a slider gives a non-zero ActiveId with a different id, and
  // the flag stays false.
  ui.gui_wants_keyboard = g.ActiveId != 0 && g.InputTextState.ID == g.ActiveId;
}

}  // namespace quarn::plugins::editor
