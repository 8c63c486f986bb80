/*
 * Checks the editor's document model without a window: undo history, part edits, the hierarchy
 * rows and saving. A History starts from a snapshot taken by history_for; track_history is then
 * called once per frame, as the tests do, and compares the document with that snapshot. It records
 * the earlier state as a step only once no gesture is running. Edits that change the composite set
 * needs_rebuild, which the tests use to tell a real change from a refused one.
 */
#include "dev/editor/editor_doc.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "dev/editor/dialogs_system.hpp"
#include "dev/editor/hierarchy_panel.hpp"
#include "test_dir.hpp"

namespace quarn::plugins::editor {
namespace {

// Sockets need no model or other data, and their rows read "Socket" in the tree test.
core::PartDef part_with_parent(std::optional<std::size_t> parent, float x = 0.0f) {
  core::PartDef p;
  p.parent = parent;
  p.translation.x = x;
  p.kind = core::SocketPart{};
  return p;
}

TEST(EditorHistory, DragIsOneStepAndUndoRestoresTheStart) {
  Doc doc;
  History h = history_for(doc);
  doc.def.origin.x = 0.0f;
  // While the flag is true the changes are held back. The first call with false compares against
  // the state before the drag, so 100 frames make one step.
  for (int frame = 1; frame <= 100; ++frame) {
    doc.def.origin.x = static_cast<float>(frame);
    track_history(h, doc, true);  // left button held
  }
  track_history(h, doc, false);
  EXPECT_EQ(h.undo_stack.size(), 1u);
  ASSERT_TRUE(undo(doc, h));
  EXPECT_EQ(doc.def.origin.x, 0.0f);
  EXPECT_TRUE(doc.needs_rebuild);
}

TEST(EditorHistory, KeepsTheNewest200Steps) {
  Doc doc;
  History h = history_for(doc);
  for (int edit = 1; edit <= 250; ++edit) {
    doc.def.origin.y = static_cast<float>(edit);
    track_history(h, doc, false);
  }
  ASSERT_EQ(h.undo_stack.size(), kHistoryLimit);
  // Each step holds the state before its edit, so 250 edits produce 0 to 249. Dropping the 50
  // oldest leaves 50 to 249.
  EXPECT_EQ(h.undo_stack.front().def.origin.y, 50.0f);  // the state after the 50th edit
  EXPECT_EQ(h.undo_stack.back().def.origin.y, 249.0f);
}

TEST(EditorHistory, UndoOnAnEmptyStackChangesNothing) {
  Doc doc;
  History h = history_for(doc);
  EXPECT_FALSE(undo(doc, h));
  EXPECT_FALSE(doc.needs_rebuild);
  // A definition that never changes adds no step.
  for (int i = 0; i < 10; ++i) track_history(h, doc, i % 2 == 0);
  EXPECT_TRUE(h.undo_stack.empty());
}

// What counts is the state when the gesture ends, not whether values changed on the way.
TEST(EditorHistory, ACancelledGestureLeavesNoStep) {
  Doc doc;
  doc.def.parts.push_back(part_with_parent(std::nullopt, 1.0f));
  History h = history_for(doc);
  for (int frame = 0; frame < 10; ++frame) {
    doc.def.parts[0].translation.x = 1.0f + static_cast<float>(frame);
    track_history(h, doc, true);  // modal transform running
  }
  doc.def.parts[0].translation.x = 1.0f;  // cancelled: start values back
  track_history(h, doc, false);
  EXPECT_TRUE(h.undo_stack.empty());
}

TEST(EditorHistory, UndoAcrossOpenRestoresThePathToo) {
  // Document A (a.json) edited, then B opened: undo brings back A with A's path,
  // so a save cannot write A's definition over b.json.
  Doc doc;
  doc.def.name = "a";
  doc.path = "/tmp/a.json";
  History h = history_for(doc);
  doc.def.name = "b";
  doc.path = "/tmp/b.json";
  track_history(h, doc, false);
  ASSERT_TRUE(undo(doc, h));
  EXPECT_EQ(doc.def.name, "a");
  EXPECT_EQ(doc.path, std::filesystem::path("/tmp/a.json"));
  // After New the previous document and its path come back too.
  new_document(doc);
  // This works only because undo also moved the history's snapshot back to document A. With B
  // still in it, the step recorded here would restore b.json.
  track_history(h, doc, false);
  EXPECT_FALSE(doc.path);
  ASSERT_TRUE(undo(doc, h));
  EXPECT_EQ(doc.path, std::filesystem::path("/tmp/a.json"));
}

TEST(EditorHistory, SaveAsMovesTheCurrentStateToTheNewFile) {
  Doc doc;
  doc.path = "/tmp/a.json";
  History h = history_for(doc);
  doc.path = "/tmp/c.json";  // saved under another name
  // A change of path alone adds no step but updates the snapshot. Otherwise undoing the next edit
  // would bring back a.json, and a save would go to the old file.
  track_history(h, doc, false);
  doc.def.name = "edited";
  track_history(h, doc, false);
  ASSERT_TRUE(undo(doc, h));
  EXPECT_EQ(doc.path, std::filesystem::path("/tmp/c.json"));
}

// Parents are given by part index, nullopt being a root. The indices in want are those after the
// removal.
struct DeleteCase {
  const char* what;
  std::vector<std::optional<std::size_t>> parents;
  std::size_t remove;
  std::vector<std::optional<std::size_t>> want;
};

TEST(EditorParts, DeleteHandsChildrenToTheParent) {
  // Two things happen to the indices: children of the removed part take its parent, and indices
  // above it drop by one. In the chain, part 2 pointed at 1 and now gets 0, while part 3 pointed
  // at 2 and now gets 1. If the inherited parent lies after the removed part it shifts too, from 3
  // to 2. A parent that is the part itself or does not exist makes the children roots.
  const std::vector<DeleteCase> cases{
      {"chain", {std::nullopt, 0, 1, 2}, 1, {std::nullopt, 0, 1}},
      {"root with two children", {std::nullopt, 0, 0}, 0, {std::nullopt, std::nullopt}},
      {"self-parented", {std::nullopt, 1, 1}, 1, {std::nullopt, std::nullopt}},
      {"parent out of range", {std::nullopt, 9, 1}, 1, {std::nullopt, std::nullopt}},
      {"parent after the part", {std::nullopt, 3, 1, std::nullopt}, 1, {std::nullopt, 2, std::nullopt}},
  };
  for (const DeleteCase& c : cases) {
    Doc doc;
    for (auto p : c.parents) doc.def.parts.push_back(part_with_parent(p));
    doc.selected = c.remove;
    delete_selected_part(doc);
    std::vector<std::optional<std::size_t>> got;
    for (const auto& p : doc.def.parts) got.push_back(p.parent);
    EXPECT_EQ(got, c.want) << c.what;
    EXPECT_FALSE(doc.selected) << c.what;
    EXPECT_TRUE(doc.needs_rebuild) << c.what;
  }
}

TEST(EditorParts, TreeRowsListAtMost65LevelsAndSkipCycles) {
  core::CompositeDef chain;
  // Each part hangs on the one before it, so the depth equals the index and the limit cuts off the
  // last five.
  for (std::size_t i = 0; i < 70; ++i) {
    chain.parts.push_back(part_with_parent(i == 0 ? std::nullopt : std::optional<std::size_t>(i - 1)));
  }
  const auto rows = tree_rows(chain);
  ASSERT_EQ(rows.size(), 65u);
  EXPECT_EQ(rows.front().depth, 0u);
  EXPECT_EQ(rows.back().depth, 64u);
  // 64 levels at 14 points each.
  EXPECT_FLOAT_EQ(static_cast<float>(rows.back().depth) * kRowIndent, 896.0f);
  // The marker ">" stands for a part with children; two spaces keep the others aligned.
  EXPECT_EQ(rows[0].text, "> 0: Socket");
  EXPECT_EQ(rows.back().text, "> 64: Socket") << "its children are not shown, but it has some";

  // Self-parented and out-of-range parents are roots; a two-part loop is not listed.
  core::CompositeDef odd;
  // Parts 2 and 3 are each other's parent, so no root leads to them. They are left out, and the
  // walk does not run forever.
  for (auto p : {std::optional<std::size_t>(0), std::optional<std::size_t>(9), std::optional<std::size_t>(3),
                 std::optional<std::size_t>(2)})
    odd.parts.push_back(part_with_parent(p));
  odd.parts[1].name = "gate";
  std::vector<std::string> texts;
  for (const auto& r : tree_rows(odd)) texts.push_back(r.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"  0: Socket", "  1: gate (Socket)"}));
}

TEST(EditorParts, StaleSelectionDoesNothing) {
  Doc doc;
  for (int i = 0; i < 5; ++i) doc.def.parts.push_back(part_with_parent(std::nullopt));
  // One past-the-end index for both functions: they must check it against the number of parts, and
  // they leave the selection as it is.
  doc.selected = 7;
  delete_selected_part(doc);
  duplicate_selected_part(doc);
  EXPECT_EQ(doc.def.parts.size(), 5u);
  EXPECT_EQ(doc.selected, 7u);
  EXPECT_FALSE(doc.needs_rebuild);
}

TEST(EditorParts, DuplicateAndAddButtons) {
  Doc doc;
  core::PartDef p = part_with_parent(std::nullopt);
  p.translation = {1, 2, 3};
  p.name = "n";
  doc.def.parts.push_back(p);
  doc.selected = 0;
  duplicate_selected_part(doc);
  ASSERT_EQ(doc.def.parts.size(), 2u);
  // The copy is shifted by half a unit in x, so it does not hide the original, and it becomes the
  // selected part.
  EXPECT_EQ(doc.def.parts[1].translation, core::Vec3f(1.5f, 2, 3));
  EXPECT_EQ(doc.def.parts[1].name, "n");
  EXPECT_EQ(doc.selected, 1u);

  Doc sockets;
  for (int i = 0; i < 3; ++i) add_part(sockets, NewPart::Socket);
  EXPECT_EQ(sockets.def.parts[2].name, "socket_2");
  sockets.selected = 0;
  delete_selected_part(sockets);
  add_part(sockets, NewPart::Socket);
  // The number comes from the count at the time of adding, not from the names in use. With
  // socket_1 and socket_2 left, the new part is a second socket_2, so names must not be treated as
  // unique keys.
  EXPECT_EQ(sockets.def.parts.back().name, "socket_2");

  Doc light;
  add_part(light, NewPart::Light);
  ASSERT_EQ(light.def.parts.size(), 1u);
  EXPECT_EQ(light.selected, 0u);
  EXPECT_TRUE(light.needs_rebuild);
  EXPECT_EQ(light.def.parts[0].translation, core::Vec3f(0, 1.5f, 0));
  add_model_part(light, "models/a.glb");
  const auto& m = std::get<core::ModelPart>(light.def.parts[1].kind);
  EXPECT_EQ(m.texture, std::string(kDefaultTexture));
  // The light is selected at this point, but a new model part is still added as a root.
  EXPECT_FALSE(light.def.parts[1].parent);
}

TEST(EditorSave, RefusesNonFiniteValuesAndKeepsThePath) {
  core::TestDir temp;
  const auto& dir = temp.path();
  Doc doc;
  doc.def.parts.push_back(part_with_parent(std::nullopt));
  // The check has to come before the file is opened: the refused save leaves neither a file nor a
  // path, just the message in last_error.
  doc.def.parts[0].translation.x = std::numeric_limits<float>::quiet_NaN();
  EXPECT_FALSE(save_doc_to(doc, dir / "x.json"));
  EXPECT_FALSE(std::filesystem::exists(dir / "x.json"));
  EXPECT_FALSE(doc.path);
  EXPECT_NE(doc.last_error.find("valore non finito"), std::string::npos);
  doc.def.parts[0].translation.x = 1.0f;
  ASSERT_TRUE(save_doc_to(doc, dir / "sub" / "x.json"));  // folders created
  EXPECT_EQ(doc.path, dir / "sub" / "x.json");
  EXPECT_TRUE(doc.last_error.empty());
  auto back = load_definition(dir / "sub" / "x.json");
  ASSERT_TRUE(back) << back.error().what();
  // The comparison would fail for a NaN, which never equals itself; here it shows that writing and
  // loading lose nothing.
  EXPECT_EQ(*back, doc.def);
}

}  // namespace
}  // namespace quarn::plugins::editor
