/*
 * Checks the edits on a composite's colour slots and palettes. Tints and palette overrides refer
 * to a slot by its name, so the tests follow those references through renames and deletions. The
 * active palette is an optional index in Doc, which decides where a colour edit lands and has to
 * be adjusted when palettes are removed.
 */
#include "dev/editor/colour_slots.hpp"

#include <gtest/gtest.h>

namespace quarn::plugins::editor {
namespace {

// A model part that carries just the given tints.
core::PartDef tinted(std::vector<core::TintDef> tints) {
  core::PartDef p;
  core::ModelPart m;
  m.model = "m.glb";
  m.tints = std::move(tints);
  p.kind = m;
  return p;
}

// The part must hold a ModelPart, otherwise std::get throws. The reference points into def, so it
// is read at once and not kept across an edit.
const std::vector<core::TintDef>& tints_of(const core::CompositeDef& def, std::size_t i) {
  return std::get<core::ModelPart>(def.parts[i].kind).tints;
}

TEST(EditorSlots, NewSlotsAndPalettes) {
  Doc doc;
  add_slot(doc.def);
  add_slot(doc.def);
  EXPECT_EQ(doc.def.slots[0], (core::SlotDef{"slot1", {0.75f, 0.55f, 0.35f, 1.0f}}));
  EXPECT_EQ(doc.def.slots[1], (core::SlotDef{"slot2", {0.55f, 0.30f, 0.25f, 1.0f}}));
  // With these five slots the preset colours are used up, and the sixth starts again with the
  // first.
  for (int i = 0; i < 3; ++i) add_slot(doc.def);
  add_slot(doc.def);
  EXPECT_EQ(doc.def.slots[5].color, doc.def.slots[0].color);

  add_palette(doc);
  add_palette(doc);
  add_palette(doc);
  // Each new palette becomes the active one, so after three the index is 2.
  EXPECT_EQ(doc.palette, 2u);
  delete_palette(doc, 0);  // listed before the active one: the same palette stays active
  EXPECT_EQ(doc.palette, 1u);
  EXPECT_EQ(doc.def.palettes[1].name, "pal3");
  delete_palette(doc, 1);  // the active one: Default
  EXPECT_FALSE(doc.palette);
}

TEST(EditorSlots, ColourGoesToTheActivePaletteOrTheSlot) {
  Doc doc;
  add_slot(doc.def);
  add_palette(doc);
  set_slot_color(doc, 0, {1, 0, 0, 1});
  // With a palette active the edit is stored as its override; the slot's own colour stays the
  // preset.
  EXPECT_EQ(doc.def.slots[0].color, (core::Color{0.75f, 0.55f, 0.35f, 1.0f}));
  EXPECT_EQ(shown_slot_color(doc, 0), (core::Color{1, 0, 0, 1}));
  doc.palette.reset();
  set_slot_color(doc, 0, {0, 1, 0, 1});
  EXPECT_EQ(doc.def.slots[0].color, (core::Color{0, 1, 0, 1}));
  set_slot_color(doc, 0, {std::nanf(""), 1, 0, 1});  // refused
  EXPECT_EQ(doc.def.slots[0].color, (core::Color{0, 1, 0, 1}));
}

TEST(EditorSlots, RenameMovesReferencesOnlyToAFreeName) {
  core::CompositeDef def;
  def.slots = {{"wall", {}}, {"roof", {}}};
  def.parts = {tinted({{"Stone", "wall", std::nullopt}}), tinted({{"Brick", "wall", std::nullopt}})};
  def.palettes = {{"a", {{"wall", {1, 1, 1, 1}}}}, {"b", {{"wall", {0, 0, 0, 1}}}}};
  // Taken or empty: the slot is renamed, references stay.
  EXPECT_FALSE(rename_slot_references(def, 0, "wall", "roof"));
  // Both slots are now called roof, while the tints still say wall.
  EXPECT_EQ(def.slots[0].name, "roof");
  EXPECT_EQ(tints_of(def, 0)[0].slot, "wall");
  EXPECT_FALSE(rename_slot_references(def, 0, "wall", ""));
  EXPECT_EQ(tints_of(def, 1)[0].slot, "wall");
  // Unique: everything moves along.
  EXPECT_TRUE(rename_slot_references(def, 0, "wall", "facade"));
  // The references are found by the old name passed in, not by the slot's current one, so they can
  // still be moved after the two refusals.
  EXPECT_EQ(tints_of(def, 0)[0].slot, "facade");
  EXPECT_EQ(tints_of(def, 1)[0].slot, "facade");
  EXPECT_EQ(def.palettes[0].overrides.count("facade"), 1u);
  EXPECT_EQ(def.palettes[1].overrides.at("facade"), (core::Color{0, 0, 0, 1}));
  EXPECT_EQ(def.palettes[1].overrides.count("wall"), 0u);
}

TEST(EditorSlots, DeletingOneOfTwoSameNamedSlotsKeepsTheReferences) {
  core::CompositeDef def;
  def.slots = {{"wall", {}}, {"wall", {}}, {"roof", {}}};
  def.parts = {tinted({{"Stone", "wall", std::nullopt}, {"Tile", "roof", std::nullopt}})};
  def.palettes = {{"a", {{"wall", {1, 1, 1, 1}}, {"roof", {1, 0, 0, 1}}}}};
  delete_slot(def, 0);
  EXPECT_EQ(tints_of(def, 0).size(), 2u);
  EXPECT_EQ(def.palettes[0].overrides.size(), 2u);
  // The first deletion shifted the second wall to index 0.
  delete_slot(def, 0);  // the last "wall": its tints and overrides go
  ASSERT_EQ(tints_of(def, 0).size(), 1u);
  EXPECT_EQ(tints_of(def, 0)[0].slot, "roof");
  EXPECT_EQ(def.palettes[0].overrides.count("wall"), 0u);
}

TEST(EditorSlots, CenterOnParts) {
  core::CompositeDef def;
  // Without parts there is nothing to average, and the origin must not become NaN.
  center_on_parts(def);
  EXPECT_EQ(def.origin, core::Vec3f(0.0f));
  def.parts.resize(2);
  def.parts[0].translation = {1, 2, 3};
  def.parts[1].translation = {3, 2, 1};
  center_on_parts(def);
  EXPECT_EQ(def.origin, core::Vec3f(2, 2, 2));
}

}  // namespace
}  // namespace quarn::plugins::editor
