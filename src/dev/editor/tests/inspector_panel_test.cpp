// The inspector's lists and settings: the parent list's walk up the parent
// links, the texture and tint combo boxes, and the kind sections driven
// through the GUI of a headless editor.
#include "dev/editor/inspector_panel.hpp"

#include <gtest/gtest.h>

#include "dev/editor/scene_sync.hpp"
#include "dev/editor/tests/editor_gui_fixture.hpp"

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

// The kind sections of the selected part, used through the GUI.
class InspectorKinds : public EditorGui {
 protected:
  ImRect inspector() { return ImRect(1000, 30, 1280, 720); }  // the right column
  void open(const char* label, ImRect region) {
    const auto at = find(label, region);
    ASSERT_TRUE(at) << label;
    click(*at);
    frames(1);
  }
  // The x where the widget found at `at` ends.
  float right_end(const char* label, glm::vec2 at) {
    std::vector<ImGuiID> ids;
    for (ImGuiWindow* w : GImGui->Windows) ids.push_back(w->GetID(label));
    for (float x = at.x + 4.0f;; x += 4.0f) {
      pointer(glm::vec2(x, at.y));
      frames(1);
      if (std::find(ids.begin(), ids.end(), GImGui->HoveredId) == ids.end() || x > 1280.0f) return x - 4.0f;
    }
  }
  std::optional<engine::Entity> spawned(std::size_t i) { return part_entity(app_.world(), i); }
};

TEST_F(InspectorKinds, LightSlidersMapLogarithmicallyAndKeepTypedValuesInRange) {
  add_part(doc(), NewPart::Light);
  frames(2);
  const auto before = spawned(0);
  ASSERT_TRUE(before);
  open("Light", inspector());
  const auto at = find("intensity", inspector());
  ASSERT_TRUE(at);
  click({(at->x + right_end("intensity", *at)) * 0.5f, at->y});
  const auto& light = std::get<core::LightPart>(doc().def.parts[0].kind);
  EXPECT_GT(light.intensity, 15000.0f) << "halfway is the geometric mean of 1000 and 2000000 (about 44700)";
  EXPECT_LT(light.intensity, 150000.0f) << "halfway is the geometric mean, not the middle";
  // Typed (Ctrl+click), a range beyond the slider's end is held at the end.
  const auto range = find("range", inspector());
  ASSERT_TRUE(range);
  key(engine::KeyCode::ControlLeft, engine::ButtonState::Pressed);
  click(*range);
  key(engine::KeyCode::ControlLeft, engine::ButtonState::Released);
  frames(1);
  tap(engine::KeyCode::Digit5, "5");
  tap(engine::KeyCode::Digit0, "0");
  tap(engine::KeyCode::Digit0, "0");
  tap(engine::KeyCode::Enter);
  EXPECT_EQ(std::get<core::LightPart>(doc().def.parts[0].kind).range, 60.0f);
  EXPECT_EQ(spawned(0), before) << "the scene follows the sliders without a respawn";
}

// The effect list holds two headings, a separator and ten effects: every row
// is in view when it opens, the last GPU effect too.
TEST_F(InspectorKinds, EveryEffectOfTheListCanBeChosen) {
  add_part(doc(), NewPart::Emitter);
  frames(2);
  open("Emitter", inspector());
  for (const char* effect : {"dust", "h:smoke", "h:dust"}) {
    open("effect", inspector());
    open(effect, window_titled("##Combo"));
    EXPECT_EQ(std::get<core::EmitterPart>(doc().def.parts[0].kind).effect, effect);
  }
}

TEST_F(InspectorKinds, TheEffectChoiceRespawnsEvenWhenUnchangedAndTheShapeDoesNot) {
  add_part(doc(), NewPart::Emitter);
  frames(2);
  open("Emitter", inspector());
  for (int round = 0; round < 2; ++round) {
    const auto before = spawned(0);
    ASSERT_TRUE(before);
    open("effect", inspector());
    open("fire", window_titled("##Combo"));
    EXPECT_EQ(std::get<core::EmitterPart>(doc().def.parts[0].kind).effect, "fire");
    EXPECT_NE(spawned(0), before) << "round " << round << ": a choice rebuilds, also of the effect already set";
  }

  add_part(doc(), NewPart::ColBox);  // selected
  frames(2);
  const auto before = spawned(1);
  ASSERT_TRUE(before);
  open("Collider", inspector());
  open("shape", inspector());
  open("Sphere", window_titled("##Combo"));
  EXPECT_EQ(std::get<core::ColliderPart>(doc().def.parts[1].kind).shape, core::ColliderShape::Sphere);
  EXPECT_EQ(spawned(1), before);
}

}  // namespace
}  // namespace quarn::plugins::editor
