// The viewport kept in step with the document, in a headless editor: the
// origin offset, the kind settings copied without a respawn, the selected
// model's material names and the reference character.
#include "dev/editor/scene_sync.hpp"

#include <gtest/gtest.h>

#include "dev/editor/editor_doc.hpp"
#include "dev/editor/editor_plugin.hpp"
#include "dev/editor/editor_state.hpp"
#include "dev/editor/tests/editor_gui_fixture.hpp"
#include "gameplay/units/unit_scale.hpp"
#include "kit/composite/composite_types.hpp"
#include "kit/composite/tints.hpp"
#include "quarn/engine/ecs.hpp"
#include "quarn/engine/render/render_plugin.hpp"
#include "quarn/engine/ui/visuals.hpp"

namespace quarn::plugins::editor {
namespace {
namespace comp = composite;

// Edits the document directly, as a panel would, then runs frames and looks at what reached the
// world.
class EditorSceneSync : public EditorGui {
 protected:
  engine::World& w() { return app_.world(); }
  std::size_t add(NewPart kind) {
    add_part(doc(), kind);
    return doc().def.parts.size() - 1;
  }
  // The reference points into the parts vector, so use it before adding another part. Asking for a
  // kind the part doesn't hold throws.
  template <typename K>
  K& kind_of(std::size_t part) {
    return std::get<K>(doc().def.parts[part].kind);
  }
};

TEST_F(EditorSceneSync, KindSettingsAndTheOriginReachTheSceneWithoutARespawn) {
  const std::size_t light = add(NewPart::Light), emitter = add(NewPart::Emitter), ground = add(NewPart::Ground),
                    scatter = add(NewPart::Scatter);
  frames(2);
  // A lambda that returns a value can't use ASSERT, so a missing part is reported and a default
  // entity stands in for it.
  const auto spawned = [&](std::size_t i) {
    const auto e = part_entity(w(), i);
    EXPECT_TRUE(e) << "part " << i;
    return e.value_or(engine::Entity{});
  };
  const engine::Entity le = spawned(light), ee = spawned(emitter), ge = spawned(ground), se = spawned(scatter);

  // Every kind is overwritten after its entity exists, so the values can arrive only by being
  // copied. The numbers within a part differ, which would expose two swapped fields.
  kind_of<core::LightPart>(light) = {{1.0f, 0.5f, 0.0f}, 5000.0f, 3.0f, true};
  kind_of<core::EmitterPart>(emitter) = {"h:fire", {0.2f, 0.3f, 0.4f, 0.5f}, 7.0f};
  kind_of<core::GroundPart>(ground) = {"plowed", 0.9f};
  kind_of<core::ScatterPart>(scatter) = {"wheat", 3.0f, 0.8f, 0.1f, 0.4f, 1.5f};
  doc().def.parts[emitter].translation = {1.0f, 2.0f, 3.0f};
  doc().def.origin = {0.5f, -1.0f, 2.0f};
  // A single frame has to carry all of these edits.
  frames(1);
  // A respawn would give the part a new entity, so an equal handle shows that the old one was
  // updated in place.
  EXPECT_EQ(part_entity(w(), light), le) << "no respawn";
  EXPECT_EQ(part_entity(w(), scatter), se);

  const auto& l = w().get<engine::render::PointLight3d>(le)->light;
  // Colours are edited in sRGB but lit in linear space: the 0.5 green becomes about 0.21.
  EXPECT_EQ(l.color, glm::vec3(engine::ui::Color::srgba(1.0f, 0.5f, 0.0f, 1.0f).linear)) << "sRGB to linear";
  EXPECT_EQ(l.intensity, 5000.0f);
  EXPECT_EQ(l.range, 3.0f);
  EXPECT_TRUE(l.shadows);
  const auto& em = *w().get<comp::CompositeEmitter>(ee);
  EXPECT_EQ(em.effect, "h:fire");
  EXPECT_EQ(em.rate, 7.0f);
  EXPECT_EQ(em.color[3], 0.5f);
  // The part keeps its own translation. The origin offset sits on the CompositeOrigin entity
  // alone, so it isn't applied twice.
  EXPECT_EQ(w().get<engine::Transform>(ee)->translation, glm::dvec3(1.0, 2.0, 3.0));
  const auto& g = *w().get<comp::CompositeGround>(ge);
  EXPECT_EQ(g.surface, "plowed");
  EXPECT_EQ(g.edge_fade, 0.9f);
  const auto& s = *w().get<comp::CompositeScatter>(se);
  EXPECT_EQ(s.prop, "wheat");
  EXPECT_EQ(s.density, 3.0f);
  EXPECT_EQ(s.height, 0.8f);
  EXPECT_EQ(s.jitter, 0.1f);
  EXPECT_EQ(s.stiffness, 0.4f);
  EXPECT_EQ(s.row_pitch, 1.5f);
  // Counted because the loop would check nothing if no origin entity existed.
  std::size_t origins = 0;
  for (auto [t, o] : w().query<engine::Transform, comp::CompositeOrigin>()) {
    ++origins;
    EXPECT_EQ(t.translation, glm::dvec3(-0.5, 1.0, -2.0)) << "minus the definition's origin";
  }
  EXPECT_EQ(origins, 1u);
}

TEST_F(EditorSceneSync, TheSelectedModelListsItsOwnMaterialsOnceEachInOrder) {
  core::PartDef body;
  body.name = "body";
  // The test spawns the model's meshes itself further down, so the list doesn't depend on loading
  // this path.
  body.kind = core::ModelPart{"models/none.glb", {}, std::nullopt};
  doc().def.parts.push_back(body);
  const std::size_t model = doc().def.parts.size() - 1;
  const std::size_t socket = add(NewPart::Socket);
  // A part below the model brings a mesh that is also a descendant of the model's entity, but must
  // not be listed as the model's.
  doc().def.parts[socket].parent = model;
  doc().selected = model;
  // The model and the parent link were written straight into the definition, so a rebuild is
  // requested to spawn them with that hierarchy.
  doc().needs_rebuild = true;
  frames(2);
  const auto me = part_entity(w(), model);
  const auto child_part = part_entity(w(), socket);
  ASSERT_TRUE(me && child_part);
  // The model's meshes as the tint runtime marks them, and one of the child part's.
  for (const char* name : {"Wall", "Roof", "Wall"}) {
    const engine::Entity mesh = w().spawn(comp::SourceMat{name, std::nullopt, std::nullopt});
    w().set_parent(mesh, *me);
  }
  const engine::Entity inner = w().spawn(comp::SourceMat{"Inner", std::nullopt, std::nullopt});
  w().set_parent(inner, *child_part);
  frames(1);
  // "Wall" was spawned first and twice, yet appears once and after "Roof": the names are sorted
  // and duplicates dropped. "Inner" hangs under the child part and stays out.
  EXPECT_EQ(doc().materials, (std::vector<std::string>{"Roof", "Wall"}));
  doc().selected = socket;  // not a model: nothing listed
  frames(1);
  EXPECT_TRUE(doc().materials.empty());
  // Selecting the model again must fill the list anew, although nothing in the scene has changed.
  doc().selected = model;
  frames(1);
  EXPECT_EQ(doc().materials, (std::vector<std::string>{"Roof", "Wall"}));
}

TEST_F(EditorSceneSync, TheReferenceCharacterComesAndGoesWithItsSwitch) {
  // Queries afresh on each call, because the entity changes when the switch goes off and on.
  auto chars = [&] {
    std::vector<engine::Entity> out;
    for (engine::Entity e : w().query<engine::Entity, engine::With<RefCharTag>>()) out.push_back(e);
    return out;
  };
  ASSERT_EQ(chars().size(), 1u) << "shown from the start";
  // The reference is read before another frame runs, as hiding the character removes its entity.
  const auto& t = *w().get<engine::Transform>(chars()[0]);
  EXPECT_EQ(t.translation, glm::dvec3(-2.0, 0.0, 0.0)) << "beside the composite";
  EXPECT_EQ(t.scale, glm::vec3(units::unit_scale()));
  doc().show_ref_char = false;
  frames(1);
  EXPECT_TRUE(chars().empty());
  doc().show_ref_char = true;
  // The second frame would add a duplicate if spawning didn't check for an existing character.
  frames(2);
  EXPECT_EQ(chars().size(), 1u) << "one, however many frames";
}

}  // namespace
}  // namespace quarn::plugins::editor
