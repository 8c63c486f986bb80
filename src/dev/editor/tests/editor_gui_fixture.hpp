#pragma once
// A headless editor app (no renderer) driven through its GUI: the pointer and
// keys fed as the window would, widgets found by hovering.
#include <imgui.h>
#include <imgui_internal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dev/editor/editor_doc.hpp"
#include "dev/editor/editor_plugin.hpp"
#include "dev/editor/editor_state.hpp"
#include "test_dir.hpp"
#include "quarn/engine/ecs.hpp"
#include "quarn/engine/input.hpp"
#include "quarn/engine/time.hpp"
#include "quarn/engine/window.hpp"

namespace quarn::plugins::editor {

class EditorGui : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::current_path(dir_.path());  // an empty asset tree of its own
    assemble_editor(app_, std::nullopt, {false, false});
    app_.insert_resource(engine::TimeUpdateStrategy::manual(1.0 / 60));
    frames(2);
  }
  void TearDown() override { std::filesystem::current_path(previous_); }

  Doc& doc() { return app_.world().resource_mut<Doc>(); }
  EditorUi& ui() { return app_.world().resource_mut<EditorUi>(); }
  void frames(int n) {
    for (int i = 0; i < n; ++i) app_.update();
  }
  void pointer(std::optional<glm::vec2> at) {
    for (auto w : app_.world().query<engine::Mut<engine::Window>>()) w->physical_cursor_position = at;
  }
  void button(engine::MouseButton b, engine::ButtonState s) {
    engine::write_message(app_.world(), engine::MouseButtonInput{b, 0, s, {}});
  }
  void click(glm::vec2 at) {
    pointer(at);
    frames(1);
    button(engine::MouseButton::Left, engine::ButtonState::Pressed);
    frames(1);
    button(engine::MouseButton::Left, engine::ButtonState::Released);
    frames(1);
  }
  void key(engine::KeyCode k, engine::ButtonState s, std::string text = {}) {
    engine::KeyboardInput in;
    in.key_code = k;
    in.state = s;
    if (!text.empty()) in.logical_key = engine::Key::character(std::move(text));
    engine::write_message(app_.world(), in);
  }
  void tap(engine::KeyCode k, std::string text = {}) {
    key(k, engine::ButtonState::Pressed, std::move(text));
    frames(1);
    key(k, engine::ButtonState::Released);
    frames(1);
  }

  // Where the widget `label` lies inside `region` (GUI points): found by moving
  // the pointer over the region until ImGui reports that widget hovered.
  std::optional<glm::vec2> find(const char* label, ImRect region) {
    std::vector<ImGuiID> ids;
    for (ImGuiWindow* w : GImGui->Windows) ids.push_back(w->GetID(label));
    for (float y = region.Min.y + 3.0f; y < region.Max.y; y += 6.0f) {
      for (float x = region.Min.x + 4.0f; x < region.Max.x; x += 10.0f) {
        pointer(glm::vec2(x, y));
        frames(1);
        if (std::find(ids.begin(), ids.end(), GImGui->HoveredId) != ids.end()) return glm::vec2(x, y);
      }
    }
    return std::nullopt;
  }
  // The top rows of the Hierarchy tab (the left column), the menu bar, a window by title.
  ImRect hierarchy_top() { return ImRect(0, 30, 217, 140); }
  ImRect menu_bar() { return ImRect(0, 0, 1280, 28); }
  ImRect window_titled(const char* title) {
    for (ImGuiWindow* w : GImGui->Windows) {
      if (std::string_view(w->Name).find(title) != std::string_view::npos) return w->Rect();
    }
    return ImRect(0, 0, 0, 0);
  }

  core::TestDir dir_;
  std::filesystem::path previous_ = std::filesystem::current_path();
  engine::App app_;
};

}  // namespace quarn::plugins::editor
