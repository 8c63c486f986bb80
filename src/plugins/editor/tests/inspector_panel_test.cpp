// The inspector's lists: the parent list's walk up the parent links, the
// texture and tint combo boxes.
#include "plugins/editor/inspector_panel.hpp"

#include <gtest/gtest.h>


namespace quarn::core {
void PrintTo(const TintDef& t, std::ostream* os) {
  *os << '{' << t.material << ", " << t.slot.value_or("(no slot)") << ", ";
  if (t.color) {
    *os << (*t.color)[0] << ' ' << (*t.color)[1] << ' ' << (*t.color)[2] << ' ' << (*t.color)[3];
  } else {
    *os << "(no colour)";
  }
  *os << '}';
}
}  // namespace quarn::core

namespace quarn::plugins::editor {
namespace {

TEST(InspectorParentList, DescendantsAreFoundByWalkingUpAndLoopsEnd) {
  // 0 ← 1 ← 2, 3 ↔ 4 (a loop), 5 → 99 (out of range), 6 a root.
  core::CompositeDef def;
  const std::optional<std::size_t> parents[] = {std::nullopt, 0, 1, 4, 3, 99, std::nullopt};
  for (const auto& p : parents) {
    core::PartDef part;
    part.parent = p;
    def.parts.push_back(part);
  }
  struct Case {
    std::size_t k, i;
    bool below;
  };
  const Case cases[] = {
      {2, 0, true},  {1, 0, true},  {2, 1, true},  // children and grandchildren
      {0, 2, false}, {0, 1, false},                // ancestors are offered
      {6, 0, false}, {0, 6, false},                // unrelated roots
      {3, 0, false}, {4, 6, false},                // a loop that never reaches i ends
      {3, 4, true},  {4, 3, true},                 // inside the loop each is below the other
      {5, 0, false},                               // a parent out of range ends the walk
  };
  for (const Case& c : cases) EXPECT_EQ(is_descendant(def, c.k, c.i), c.below) << c.k << " below " << c.i;
}

TEST(InspectorTextureCombo, TheClosedTextCutsAt26BytesAndTheDefaultComesFirst) {
  const std::string n26(26, 'a');
  struct Case {
    std::optional<std::string> texture;
    std::string closed;
  };
  const Case cases[] = {
      {n26, n26},                                     // 26 bytes: whole
      {n26 + "b", n26 + ".."},                        // 27: cut
      {std::string(25, 'a') + "\xC3\xA9z", std::string(25, 'a') + ".."},  // no cut inside the é
      {std::nullopt, "PolygonFantasyKingdom_Text.."},  // absent: the default's name
  };
  for (const Case& c : cases) {
    core::ModelPart m;
    m.texture = c.texture;
    EXPECT_EQ(texture_closed_text(m), c.closed) << c.texture.value_or("(absent)");
  }

  // The default first (stored by name when chosen), then the list in order; a
  // file named like the default is offered again and both are current.
  const TextureList textures{{"Stone", std::string(kDefaultTexture), "Wood"}};
  core::ModelPart m;
  const std::vector<ComboChoice> absent = texture_choices(m, textures);
  ASSERT_EQ(absent.size(), 4u);
  EXPECT_EQ(absent[0].label, "PolygonFantasyKingdom_Texture_01_A (default)");
  EXPECT_EQ(absent[0].value, kDefaultTexture);
  const bool current_absent[] = {true, false, true, false};
  for (std::size_t k = 0; k < 4; ++k) EXPECT_EQ(absent[k].current, current_absent[k]) << k;
  for (std::size_t k = 1; k < 4; ++k) EXPECT_EQ(absent[k].label, textures.names[k - 1]);
  m.texture = "Wood";
  const std::vector<ComboChoice> wood = texture_choices(m, textures);
  ASSERT_EQ(wood.size(), 4u);
  EXPECT_EQ(wood[3].value, "Wood");
  for (std::size_t k = 0; k < 4; ++k) EXPECT_EQ(wood[k].current, k == 3) << k;
}

TEST(InspectorTintCombo, TheStateAndTheChoicesFollowTheFirstEntryOfTheMaterial) {
  using T = core::TintDef;
  const core::Color red{1, 0, 0, 1}, grey{0.8f, 0.8f, 0.8f, 1.0f};
  core::ModelPart m;
  m.tints = {{"Wall", std::string("wall"), red}, {"Roof", std::nullopt, red}, {"Door", std::nullopt, std::nullopt},
             {"Door", std::string("wood"), std::nullopt}};
  const std::pair<const char*, const char*> states[] = {
      {"Wall", "slot: wall"},  // a slot wins over a stored colour
      {"Roof", "colore fisso"},
      {"Door", "nessuno"},  // the first entry holds neither
      {"wall", "nessuno"},  // names compare exactly
      {"Glass", "nessuno"},
  };
  for (const auto& [material, text] : states) EXPECT_EQ(tint_state(m, material), text) << material;

  const auto choices = tint_choices({"wall", "wood"});
  ASSERT_EQ(choices.size(), 4u);
  const char* labels[] = {"nessuno", "colore fisso", "slot: wall", "slot: wood"};
  for (std::size_t k = 0; k < 4; ++k) EXPECT_EQ(choices[k].first, labels[k]);
  EXPECT_EQ(choices[3].second.slot, "wood");

  // "colore fisso" on a slot tint brings back the colour stored before; on no
  // tint it appends the grey. A slot replaces a colour. "nessuno" removes
  // every entry of the material.
  apply_tint_choice(m, "Wall", choices[1].second);
  EXPECT_EQ(m.tints[0], (T{"Wall", std::nullopt, red}));
  apply_tint_choice(m, "Glass", choices[1].second);
  EXPECT_EQ(m.tints.back(), (T{"Glass", std::nullopt, grey}));
  apply_tint_choice(m, "Roof", choices[2].second);
  EXPECT_EQ(m.tints[1], (T{"Roof", std::string("wall"), std::nullopt}));
  apply_tint_choice(m, "Roof", choices[1].second);
  EXPECT_EQ(m.tints[1], (T{"Roof", std::nullopt, grey})) << "no colour was left to bring back";
  apply_tint_choice(m, "Door", choices[0].second);
  EXPECT_EQ(m.tints, (std::vector<T>{{"Wall", std::nullopt, red}, {"Roof", std::nullopt, grey},
                                     {"Glass", std::nullopt, grey}}));
  apply_tint_choice(m, "Door", choices[3].second);
  EXPECT_EQ(m.tints.back(), (T{"Door", std::string("wood"), std::nullopt}));
}

}  // namespace
}  // namespace quarn::plugins::editor
