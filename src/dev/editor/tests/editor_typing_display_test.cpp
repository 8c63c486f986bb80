// Typing into the editor's text fields through the real window: xdotool sends
// X key and pointer events to the editor's SDL window under a virtual display,
// as a user types. The path field of the file dialog takes the text, and
// Ctrl+A selects it (a shortcut, not the letter).

#include <imgui.h>
#include <imgui_internal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>

#include "dev/editor/editor_plugin.hpp"
#include "dev/editor/file_dialogs.hpp"
#include "test_dir.hpp"
#include "quarn/engine/ecs.hpp"
#include "quarn/engine/input.hpp"
#include "quarn/engine/time.hpp"

namespace quarn::plugins::editor {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// One xdotool call; each waits at most 30 s (a window search can block).
bool xdotool(const std::string& args) { return std::system(("timeout 30 xdotool " + args).c_str()) == 0; }

TEST(DisplayEditorTyping, ThePathFieldTakesTypedTextAndCtrlASelectsIt) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "xdotool not installed";
  core::TestDir dir;
  const fs::path previous = fs::current_path();
  fs::current_path(dir.path());  // an empty asset tree of its own
  engine::App app;
  assemble_editor(app, std::nullopt, {true, false});
  app.insert_resource(engine::TimeUpdateStrategy::manual(1.0 / 60));
  auto& dialog = *app.world().resource<Dialogs>().in_app;
  dialog.open = true;
  dialog.kind = DialogKind::Save;
  // Frames until `done` holds, within a hang guard.
  auto run_until = [&](const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < until) {
      app.update();
      if (done()) return true;
    }
    return false;
  };
  ImGuiWindow* window = nullptr;
  ASSERT_TRUE(run_until([&] { return (window = ImGui::FindWindowByName("###file")) != nullptr; }));
  for (int i = 0; i < 5; ++i) app.update();  // laid out where it stays
  // The path field is the first item after the line of text.
  const ImGuiContext& g = *GImGui;
  const float x = window->Pos.x + window->Size.x * 0.5f;
  const float y = window->DC.CursorStartPos.y + g.FontSize + g.Style.ItemSpacing.y + g.FontSize * 0.5f +
                  g.Style.FramePadding.y;
  ASSERT_TRUE(xdotool("search --sync --name 'Composite Editor' windowfocus --sync mousemove --window %1 " +
                      std::to_string(static_cast<int>(x)) + " " + std::to_string(static_cast<int>(y)) +
                      " click 1"));
  ASSERT_TRUE(run_until([&] { return g.ActiveId != 0 && g.InputTextState.ID == g.ActiveId; }))
      << "the click did not reach the path field";
  ASSERT_TRUE(run_until([&] { return app.world().resource<engine::TextInput>().active; }))
      << "an active text field turns the window's text entry on";
  for (int i = 0; i < 3; ++i) app.update();  // the window backend starts text entry
  ASSERT_TRUE(xdotool("type --delay 40 'casa.json'"));
  EXPECT_TRUE(run_until([&] { return dialog.text == "casa.json"; })) << dialog.text;
  // Held over a few frames, as a hand holds it: the GUI reads keys as held
  // states, and a press and release inside one frame would be no press.
  ASSERT_TRUE(xdotool("keydown ctrl+a"));
  for (int i = 0; i < 5; ++i) app.update();
  ASSERT_TRUE(xdotool("keyup ctrl+a"));
  for (int i = 0; i < 3; ++i) app.update();
  EXPECT_EQ(dialog.text, "casa.json") << "Ctrl+A types nothing";
  ASSERT_TRUE(xdotool("type --delay 40 'b'"));
  EXPECT_TRUE(run_until([&] { return dialog.text == "b"; })) << dialog.text;
  fs::current_path(previous);
}

}  // namespace
}  // namespace quarn::plugins::editor
