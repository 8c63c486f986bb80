// The editor driven through its GUI: a headless editor app (no renderer),
// the pointer and keys fed as the window would, widgets found by hovering.
#include <imgui.h>
#include <imgui_internal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "dev/editor/dialogs_system.hpp"
#include "dev/editor/editor_doc.hpp"
#include "dev/editor/editor_plugin.hpp"
#include "dev/editor/editor_state.hpp"
#include "dev/editor/tests/editor_gui_fixture.hpp"
#include "kit/composite/composite_types.hpp"
#include "test_dir.hpp"
#include "world/scatter/scatter_previews.hpp"
#include "quarn/engine/ecs.hpp"
#include "quarn/engine/input.hpp"
#include "quarn/engine/render/render_plugin.hpp"
#include "quarn/engine/scene/glb_writer.hpp"
#include "quarn/engine/time.hpp"
#include "quarn/engine/window.hpp"

namespace quarn::plugins::editor {
namespace {
namespace fs = std::filesystem;
using engine::KeyCode;

// The click goes to the place where the hover search met the button, so the test also shows that
// the button can be reached. The list starts empty, which makes the new part number 0 both in the
// list and as the selection.
TEST_F(EditorGui, AddLightAppendsAPartAndSelectsIt) {
  const auto at = find("+ Light", hierarchy_top());
  ASSERT_TRUE(at) << "the button is drawn in the Hierarchy tab";
  click(*at);
  ASSERT_EQ(doc().def.parts.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<core::LightPart>(doc().def.parts[0].kind));
  EXPECT_EQ(doc().selected, 0u);
  EXPECT_TRUE(doc().needs_rebuild) << "asked in the frame of the click, served in the next";
}

// Backspace has two meanings here: in a text field it erases a letter, elsewhere it deletes the
// selected part. The socket is the part that would go if the key leaked past the field.
TEST_F(EditorGui, TypingHoldsTheKeyboardSoBackspaceDeletesNoPart) {
  add_part(doc(), NewPart::Socket);
  frames(2);
  const auto field = find("##docname", menu_bar());
  ASSERT_TRUE(field);
  click(*field);
  EXPECT_TRUE(ui().gui_wants_keyboard);
  // Counted after the socket has been recorded and the field clicked, so the difference checked
  // below comes from the typing alone.
  const std::size_t steps = app_.world().resource<History>().undo_stack.size();
  // End puts the cursor behind the last letter wherever the click landed. From "untitled" the keys
  // then give "untitledx", "untitledxy" and, after Backspace, "untitledx" again.
  tap(KeyCode::End);
  tap(KeyCode::KeyX, "x");
  tap(KeyCode::KeyY, "y");
  tap(KeyCode::Backspace);
  EXPECT_EQ(doc().def.parts.size(), 1u) << "Backspace went to the text field";
  EXPECT_EQ(doc().def.name, "untitledx");
  EXPECT_TRUE(ui().gui_wants_keyboard);
  EXPECT_EQ(app_.world().resource<History>().undo_stack.size(), steps + 1) << "the typing is one step";
  // Escape leaves the field; then Backspace deletes the selected part.
  tap(KeyCode::Escape);
  // The keyboard must be free before the next Backspace, or that key would edit the name again.
  EXPECT_FALSE(ui().gui_wants_keyboard);
  doc().selected = 0;
  tap(KeyCode::Backspace);
  EXPECT_TRUE(doc().def.parts.empty());
}

// The right key has to come first in the loop. Its check needs the part still there, while the
// left key's undo takes it away and is checked after the loop.
TEST_F(EditorGui, LeftControlZUndoesAndRightControlDoesNot) {
  add_part(doc(), NewPart::Light);
  frames(2);  // the history check records the step
  for (KeyCode control : {KeyCode::ControlRight, KeyCode::ControlLeft}) {
    key(control, engine::ButtonState::Pressed);
    // Control is down for a whole frame before Z arrives, and it is let go only after the tap, so
    // Z falls entirely within the hold.
    frames(1);
    tap(KeyCode::KeyZ);
    key(control, engine::ButtonState::Released);
    frames(1);
    if (control == KeyCode::ControlRight) {
      EXPECT_EQ(doc().def.parts.size(), 1u) << "right Control is no command key";
    }
  }
  EXPECT_TRUE(doc().def.parts.empty()) << "left Control + Z undid the addition";
}

// S alone starts a scale over the viewport and Control+S saves. The test presses both under the
// same conditions, so that the missing scale after the save means something.
TEST_F(EditorGui, CommandSSavesWithoutStartingAScale) {
  add_part(doc(), NewPart::Socket);
  doc().path = dir_.path() / "saved.json";
  frames(2);
  // Over the viewport (the middle of the window) with a part selected.
  pointer(glm::vec2(600, 250));
  frames(2);
  // Without this a pointer outside the viewport could also explain why no transform starts below.
  ASSERT_TRUE(ui().viewport_hovered);
  key(KeyCode::ControlLeft, engine::ButtonState::Pressed);
  frames(1);
  tap(KeyCode::KeyS);
  key(KeyCode::ControlLeft, engine::ButtonState::Released);
  frames(1);
  EXPECT_TRUE(fs::exists(dir_.path() / "saved.json"));
  EXPECT_FALSE(doc().modal) << "Ctrl+S is no scale";
  // The counter-check: the same key without Control does start the scale, with pointer and
  // selection unchanged.
  tap(KeyCode::KeyS);
  ASSERT_TRUE(doc().modal);
  EXPECT_EQ(doc().modal->kind, ModalKind::Scale);
  // Escape ends only the innermost thing, here the transform; the selection made by adding the
  // socket must outlast it.
  tap(KeyCode::Escape);
  EXPECT_FALSE(doc().modal);
  EXPECT_EQ(doc().selected, 0u) << "Escape ends the transform and keeps the selection";
}

// The growth lives in a world resource of its own. A change that moved it into the part would make
// the definition differ from the copy taken here and fail the last check.
TEST_F(EditorGui, TheGrowthSliderSetsThePreviewsGrowthAndNotTheDocument) {
  // Starts far from the slider's left end, so the value below 0.3 can only come from the click.
  app_.world().resource_mut<scatter::PreviewGrowth>().value = 0.9f;
  add_part(doc(), NewPart::Scatter);
  frames(2);
  // A full copy, taken after the frames that follow the addition, so that only the clicks lie
  // between it and the comparison.
  const core::CompositeDef before = doc().def;
  const ImRect inspector(1000, 30, 1280, 720);  // the right column
  const auto header = find("Scatter", inspector);
  ASSERT_TRUE(header) << "the selected scatter part's section";
  // The section's contents are searched for only after this click on its header.
  click(*header);
  const auto growth = find("growth (preview only)", inspector);
  ASSERT_TRUE(growth);
  click(*growth);  // near the slider's left end
  EXPECT_LT(app_.world().resource<scatter::PreviewGrowth>().value, 0.3f);
  EXPECT_EQ(doc().def, before) << "the growth is not part of the definition";
}

// A one-box model with the material "Wall".
void write_model(const fs::path& path) {
  engine::scene::GlbWriter w;
  // Built from the inside out, because each step hands on an index: the mesh names the material,
  // the node names the mesh and the scene names the node.
  const std::uint32_t material = w.add_material({"Wall"});
  const std::uint32_t mesh = w.add_mesh("box", {{engine::render::make_box(glm::vec3(1.0f)), material}});
  w.add_scene("scene", {w.add_node({"box", {}, mesh, {}, {}})});
  auto bytes = w.write();
  // A failed ASSERT in a helper returns from the helper only; the calling test is marked as failed
  // but runs on, without the model file.
  ASSERT_TRUE(bytes);
  fs::create_directories(path.parent_path());
  // The stream is a temporary, so it is flushed and closed at the end of this statement and the
  // file is complete when the function returns.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes->data()),
                                              static_cast<std::streamsize>(bytes->size()));
}

// Tint work is seen as TintTask components on entities. The test clears the tasks of the first
// spawn by hand, then counts the ones that appear while the mouse button is down.
TEST_F(EditorGui, AHeldButtonRetintsOnlyWhatChanged) {
  for (const char* f : {"a.glb", "b.glb", "c.glb"}) write_model(dir_.path() / "assets/models" / f);
  // The slot "wall" is what the tints of a.glb and b.glb refer to; the model's material is "Wall",
  // with a capital.
  doc().def.slots.push_back({"wall", {0.8f, 0.7f, 0.6f, 1.0f}});
  for (const char* model : {"models/a.glb", "models/b.glb"}) {
    add_model_part(doc(), model);
    std::get<core::ModelPart>(doc().def.parts.back().kind).tints = {{"Wall", std::string("wall"), std::nullopt}};
  }
  add_model_part(doc(), "models/c.glb");  // no tints
  frames(2);
  auto pending_tasks = [&] {
    std::size_t n = 0;
    for ([[maybe_unused]] auto e : app_.world().query<engine::Entity, engine::With<composite::TintTask>>()) ++n;
    return n;
  };
  auto settle = [&] {  // as the runtime does once a model's meshes are tinted
    // The entities are gathered first, so that no component is removed while the query over that
    // component is being walked.
    std::vector<engine::Entity> done;
    for (auto e : app_.world().query<engine::Entity, engine::With<composite::TintTask>>()) done.push_back(e);
    for (auto e : done) app_.world().remove<composite::TintTask>(e);
  };
  // Three and not two: c.glb has no tints but gets a task at its spawn as well.
  ASSERT_EQ(pending_tasks(), 3u) << "the spawn asks for each model's tints";
  settle();
  pointer(glm::vec2(600, 250));
  button(engine::MouseButton::Left, engine::ButtonState::Pressed);
  // Several frames with the button down, so that work repeated on every frame of a hold would show
  // up in the count.
  frames(5);
  EXPECT_EQ(pending_tasks(), 0u) << "held, but nothing changed";
  // Written straight into the document with the button still down, as a colour drag would do. Only
  // the slot changes, so c.glb must stay out of the count.
  doc().def.slots[0].color = {0.1f, 0.2f, 0.3f, 1.0f};
  frames(1);
  EXPECT_EQ(pending_tasks(), 2u) << "the two parts that take the slot";
  button(engine::MouseButton::Left, engine::ButtonState::Released);
  frames(1);
}

TEST_F(EditorGui, ACancelledOpenChangesNothing) {
  // The in-app dialog (forced for the test): Open, then Cancel.
  auto& dialogs = app_.world().resource_mut<Dialogs>();
  // The backend is given the same in_app state that Dialogs holds, which is why the test can watch
  // the dialog open through the resource.
  dialogs.backend = std::make_shared<InAppDialogBackend>(dialogs.in_app);
  doc().def.name = "mine";
  doc().path = dir_.path() / "mine.json";
  add_part(doc(), NewPart::Socket);
  frames(2);
  // A copy, not a reference, since the checks at the end compare it with the live document.
  const Doc before = doc();
  const auto open = find("Open..", menu_bar());
  ASSERT_TRUE(open);
  click(*open);
  frames(3);  // opened, placed and sized
  ASSERT_TRUE(app_.world().resource<Dialogs>().in_app->open);
  // Searched only inside the dialog's window, so a widget elsewhere with the same label cannot be
  // hit.
  const auto cancel = find("Cancel", window_titled("###file"));
  ASSERT_TRUE(cancel);
  click(*cancel);
  frames(2);
  EXPECT_FALSE(app_.world().resource<Dialogs>().pending);
  EXPECT_EQ(doc().def, before.def);
  EXPECT_EQ(doc().path, before.path);
  EXPECT_EQ(doc().selected, before.selected);
}

}  // namespace
}  // namespace quarn::plugins::editor

namespace quarn::plugins::editor {
namespace {

// The editor drawing offscreen (lavapipe; run with the display tests): what a
// click on the viewport picks.
class DisplayEditorScene : public EditorGui {
 protected:
  // Replaces the fixture's own set-up. The folder is entered and the model written before the
  // editor is assembled, so the asset tree is in place when it starts. Manual time gives each
  // frame a step of 1/60 s, however long drawing takes.
  void SetUp() override {
    fs::current_path(dir_.path());
    write_model(dir_.path() / "assets/models/box.glb");
    assemble_editor(app_, std::nullopt, {false, true});
    app_.insert_resource(engine::TimeUpdateStrategy::manual(1.0 / 60));
    frames(2);
  }
  // Read anew at each call, because the panels around the viewport decide its rectangle. Corners
  // (200, 30) and (1000, 630) give (600, 330).
  glm::vec2 viewport_centre() {
    const Rect r = ui().viewport_rect;
    return (r.min + r.max) * 0.5f;
  }
  // Until the part's mesh can be hit (its model loaded and spawned below it).
  bool until_meshes() {
    // Bounded at 600 rounds, so a model that never loads ends in false, and in a failed assertion
    // at the caller, instead of a hang.
    for (int i = 0; i < 600; ++i) {
      for (auto [e, part] : app_.world().query<engine::Entity, composite::CompositePart>()) {
        // A walk down the part's children with an explicit stack. The mesh may sit several levels
        // below the part, and one mesh anywhere in the tree is enough.
        std::vector<engine::Entity> stack{e};
        while (!stack.empty()) {
          const engine::Entity at = stack.back();
          stack.pop_back();
          if (app_.world().get<engine::render::Mesh3d>(at)) return true;
          for (engine::Entity c : app_.world().children(at)) stack.push_back(c);
        }
      }
      frames(1);
      // Loading needs real time, which the manual clock does not provide; without the pause the
      // rounds could be used up before the model arrives.
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }
};

// Both gestures start on the part. The drag comes first, while nothing is selected, so a selection
// made by mistake would be visible.
TEST_F(DisplayEditorScene, AClickSelectsThePartUnderThePointerAndAnOrbitDoesNot) {
  add_model_part(doc(), "models/box.glb");
  doc().def.parts[0].scale = {3, 3, 3};
  doc().selected.reset();
  frames(2);
  ASSERT_TRUE(until_meshes());
  const glm::vec2 centre = viewport_centre();
  // The pointer positions below are all derived from this centre, so a rectangle without a usable
  // one ends the test here.
  ASSERT_TRUE(std::isfinite(centre.x));
  // A right-button drag that starts and ends on the part orbits and selects nothing.
  pointer(centre);
  frames(1);
  button(engine::MouseButton::Right, engine::ButtonState::Pressed);
  frames(1);
  pointer(centre + glm::vec2(12, 0));
  frames(1);
  button(engine::MouseButton::Right, engine::ButtonState::Released);
  frames(1);
  EXPECT_FALSE(doc().selected) << "released 12 px from the press";
  // A click on the part selects it; one beside the ground disc leaves it so.
  click(centre);
  EXPECT_EQ(doc().selected, 0u);
  click({ui().viewport_rect.min.x + 8, ui().viewport_rect.min.y + 8});
  EXPECT_EQ(doc().selected, 0u) << "a click on nothing keeps the selection";
}

TEST_F(DisplayEditorScene, AGroundPartPaintsItsPlotAndTakesItsMaterialAlong) {
  doc().needs_rebuild = true;  // the empty composite, with its origin marker
  frames(3);
  // The one renderer serves the whole test: images and resource counts are taken from it before,
  // during and after the plot.
  engine::render::Renderer& renderer = *app_.world().resource_mut<engine::render::RenderContext>().renderer;
  const auto empty = renderer.read_pixels();
  ASSERT_TRUE(empty);
  // Taken with the empty scene already drawn, so its own meshes and materials are part of the
  // baseline and only differences matter.
  const engine::render::ResourceCounts start = renderer.resource_counts();
  add_part(doc(), NewPart::Ground);  // 10 x 8 of plowed soil at the origin
  doc().selected.reset();            // no gizmo over it
  frames(4);
  const auto plot = renderer.read_pixels();
  ASSERT_TRUE(plot);
  if (const char* keep = std::getenv("QUARN_TEST_SCREENSHOT_DIR"))
    (void)engine::render::write_png(fs::path(keep) / "editor_ground_plot.png", *plot);
  // Pixels of the viewport that differ from the empty scene, and how many of
  // them turned towards brown soil (the disc and the background are blue-grey).
  const Rect v = ui().viewport_rect;
  // Returns the pixels looked at, those that changed and those that turned towards soil. Every
  // second column and row is read, about a quarter of the viewport.
  auto compare = [&](const engine::render::Pixels& a, const engine::render::Pixels& b) {
    std::size_t all = 0, changed = 0, soil = 0;
    for (auto y = std::uint32_t(v.min.y); y < std::uint32_t(v.max.y); y += 2) {
      for (auto x = std::uint32_t(v.min.x); x < std::uint32_t(v.max.x); x += 2) {
        const std::uint8_t *p = a.at(x, y), *q = b.at(x, y);
        ++all;
        // The summed difference of the three channels may reach 6 before a pixel counts, which
        // absorbs small noise: 2 per channel is still equal, 3 in one of them is a change.
        if (std::abs(p[0] - q[0]) + std::abs(p[1] - q[1]) + std::abs(p[2] - q[2]) <= 6) continue;
        ++changed;
        // Red must exceed blue, and by more than before. From (90, 100, 110) to (120, 90, 60) the
        // gap goes from -20 to 60 and counts; a grey that only gets brighter does not.
        soil += q[0] > q[2] && q[0] - q[2] > p[0] - p[2];
      }
    }
    return std::array<std::size_t, 3>{all, changed, soil};
  };
  const auto [all, changed, soil] = compare(*empty, *plot);
  // Multiplied out to stay in whole numbers: at least a tenth of the pixels must change, and nine
  // tenths of those towards soil. The second check alone would pass with no change at all.
  EXPECT_GE(changed * 10, all) << changed << " of " << all << " pixels changed";
  EXPECT_GE(soil * 10, changed * 9) << soil << " of " << changed << " changed pixels are soil";
  const engine::render::ResourceCounts shown = renderer.resource_counts();
  EXPECT_EQ(shown.meshes, start.meshes) << "the quad is shared";
  EXPECT_EQ(shown.materials, start.materials + 1);
  // Deleted: its material goes, and the viewport is as before.
  doc().selected = 0;
  // Works on the selection, which was cleared for the picture and so had to be set again just
  // before.
  delete_selected_part(doc());
  frames(4);
  const engine::render::ResourceCounts gone = renderer.resource_counts();
  EXPECT_EQ(gone.meshes, start.meshes);
  EXPECT_EQ(gone.materials, start.materials);
  const auto after = renderer.read_pixels();
  ASSERT_TRUE(after);
  // Element 1 is the number of changed pixels, measured against the empty scene with the same
  // tolerance.
  EXPECT_EQ(compare(*empty, *after)[1], 0u) << "nothing of the plot is left";
}

}  // namespace
}  // namespace quarn::plugins::editor
