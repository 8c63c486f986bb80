/*
 * Checks how a definition becomes entities: the shape of the tree, the components of several
 * kinds, and the handling of odd numbers. Most checks go through Spawned, which runs
 * spawn_composite once in a headless app and then reads the resulting world; depths reduces that
 * world to a map from part index to depth, so a whole tree is compared in one line. The functions
 * part_tree, part_transform and part_is_finite are also called directly.
 */
#include "kit/composite/spawn_composite.hpp"

#include <gtest/gtest.h>

#include <map>

#include "kit/composite/composite_types.hpp"
#include "quarn/engine/default_plugins.hpp"
#include "quarn/engine/hierarchy.hpp"
#include "quarn/engine/render/render_plugin.hpp"
#include "quarn/engine/scene/scene.hpp"

namespace quarn::plugins::composite {
namespace {

// A socket has no settings, so only its place in the tree and its transform decide whether it is
// spawned. Tests that need another kind overwrite p.kind afterwards.
core::PartDef socket(std::optional<std::size_t> parent, std::string name = {}) {
  core::PartDef p;
  p.name = std::move(name);
  p.parent = parent;
  p.kind = core::SocketPart{};
  return p;
}

// A headless app whose one frame spawns `def` under a holder.
struct Spawned {
  engine::App app;
  engine::Entity holder;
  explicit Spawned(const core::CompositeDef& def, std::optional<std::string> palette = std::nullopt) {
    app.add_plugins(engine::MinimalPlugins{}, engine::AssetPlugin{}, engine::ImagePlugin{});
    app.add_plugins(engine::scene::ScenePlugin{});
    holder = app.world().spawn(engine::Transform{});
    // The system keeps its own copies of def and palette, but reaches holder through this, so a
    // Spawned must stay where it was built while its app can still update.
    app.add_systems(engine::Update, [this, def, palette](engine::Commands c, engine::ResMut<engine::AssetServer> s,
                                                         engine::Local<bool> done) {
      // The Local flag outlives the frame, so a further update would not spawn the composite a
      // second time.
      if (*done) return;
      *done = true;
      engine::ChildSpawner below(c, holder);
      spawn_composite(below, *s, def, palette);
    });
    app.update();
  }
  engine::World& w() { return app.world(); }
  engine::Entity parent_of(engine::Entity e) {
    const auto* p = w().get<engine::Parent>(e);
    // A default Entity means "no parent", which lets callers compare the result without a null
    // check.
    return p ? p->entity : engine::Entity{};
  }
  engine::Entity origin() {
    // Returns the first origin found, which is enough because a Spawned holds a single composite.
    for (auto [e, o] : w().query<engine::Entity, CompositeOrigin>()) return e;
    return {};
  }
  // Part index -> depth below the origin.
  std::map<std::size_t, int> depths() {
    std::map<std::size_t, int> out;
    for (auto [e, part] : w().query<engine::Entity, CompositePart>()) {
      int d = 0;
      // Counts the steps up until the parent is the origin, so a root has depth 0. The loop ends
      // only because the parts all hang below the origin.
      for (engine::Entity p = e; parent_of(p) != origin(); p = parent_of(p)) ++d;
      out[part.index] = d;
    }
    return out;
  }
};

TEST(SpawnComposite, TreeRootsChildrenDepthAndCycles) {
  core::CompositeDef chain;
  // A chain of 70 parts, each the child of the one before, so index equals depth. Depths 0 to 64
  // are spawned, which makes 65 entities; parts 65 to 69 are cut off.
  for (std::size_t i = 0; i < 70; ++i) chain.parts.push_back(socket(i == 0 ? std::nullopt : std::optional(i - 1)));
  Spawned c(chain);
  const auto depths = c.depths();
  EXPECT_EQ(depths.size(), 65u);
  EXPECT_EQ(depths.rbegin()->first, 64u);
  EXPECT_EQ(depths.rbegin()->second, 64);

  // Self and out-of-range parents are roots; a pair naming each other is never reached.
  core::CompositeDef odd;
  // Parts 0 and 1 name each other, 3 names itself and 99 is out of range. That leaves 2, 3 and 4
  // as roots, with 5 one level below 2.
  odd.parts = {socket(1), socket(0), socket(std::nullopt), socket(3), socket(99), socket(2, "child")};
  Spawned o(odd);
  EXPECT_EQ(o.depths(), (std::map<std::size_t, int>{{2, 0}, {3, 0}, {4, 0}, {5, 1}}));
  const PartTree tree = part_tree(odd);
  EXPECT_EQ(tree.roots, (std::vector<std::size_t>{2, 3, 4}));

  // A definition without parts still gets its origin entity under the holder.
  Spawned empty(core::CompositeDef{});
  ASSERT_TRUE(empty.w().alive(empty.origin()));
  EXPECT_EQ(empty.parent_of(empty.origin()), empty.holder);
  EXPECT_TRUE(empty.depths().empty());
}

TEST(SpawnComposite, OriginNamesAndKinds) {
  core::CompositeDef def;
  def.origin = {1, 0, 2};
  core::PartDef light = socket(std::nullopt, "lamp");
  // Same position as the origin, so the pivot of (-1, 0, -2) cancels it and the global translation
  // checked below is zero.
  light.translation = {1, 0, 2};
  light.kind = core::LightPart{{1.0f, 0.85f, 0.6f}, 200000.0f, 12.0f, false};
  core::PartDef model = socket(std::nullopt);
  model.kind = core::ModelPart{"models/a.glb", {}, std::nullopt};
  core::PartDef textured = socket(std::nullopt);
  textured.kind = core::ModelPart{"models/a.glb", {}, "planks"};
  core::PartDef smoke = socket(std::nullopt);
  smoke.kind = core::EmitterPart{"h:smoke", {1, 1, 1, 1}, 0.0f};
  def.parts = {light, model, textured, smoke};
  Spawned c(def);
  const engine::Transform pivot = c.w().get<engine::Transform>(c.origin()) ? *c.w().get<engine::Transform>(c.origin())
                                                                           : engine::Transform{};
  EXPECT_EQ(pivot.translation, glm::dvec3(-1, 0, -2));
  for (auto [e, part, gt] : c.w().query<engine::Entity, CompositePart, engine::GlobalTransform>()) {
    const engine::Name* name = c.w().get<engine::Name>(e);
    if (part.index == 0) {
      EXPECT_NEAR(glm::length(gt.translation), 0.0, 1e-9);  // the part at the origin sits on the holder
      ASSERT_TRUE(name);
      EXPECT_EQ(name->value, "lamp");
      const auto* l = c.w().get<engine::render::PointLight3d>(e);
      ASSERT_TRUE(l);
      EXPECT_FLOAT_EQ(l->light.intensity, 200000.0f);
      EXPECT_FLOAT_EQ(l->light.range, 12.0f);
      EXPECT_FALSE(l->light.shadows);
      // Red is 1.0, which the conversion from sRGB to linear leaves unchanged; green and blue
      // would not equal their definition values.
      EXPECT_FLOAT_EQ(l->light.color.r, 1.0f);
      EXPECT_FLOAT_EQ(l->light.shadow_depth_bias, 0.08f);
      EXPECT_FLOAT_EQ(l->light.shadow_normal_bias, 0.6f);
      EXPECT_FLOAT_EQ(l->light.shadow_near, 0.1f);
    } else {
      EXPECT_FALSE(name);
    }
    if (part.index == 1 || part.index == 2) {
      const auto* spec = c.w().get<TintSpec>(e);
      ASSERT_TRUE(spec && spec->texture);
      EXPECT_TRUE(c.w().has<TintTask>(e));
      EXPECT_TRUE(c.w().has<engine::scene::SceneRoot>(e));
      auto& server = c.w().resource_mut<engine::AssetServer>();
      // Loads the expected path again and compares ids, so the check relies on equal paths giving
      // equal ids. Part 1 names no texture and falls back to the shared atlas.
      const auto expected = server.load<engine::Image>(
          part.index == 1 ? "textures/PolygonFantasyKingdom_Texture_01_A.png" : "textures/planks.png");
      EXPECT_EQ(spec->texture->id(), expected.id());
    }
    if (part.index == 3) {
      const auto* em = c.w().get<CompositeEmitter>(e);
      ASSERT_TRUE(em);
      EXPECT_EQ(em->effect, "h:smoke");
    }
  }
}

// Composites are outside input: a definition built in code may still carry
// non-finite numbers or rotations of any length.
TEST(SpawnComposite, NonFinitePartsAreLeftOutAndRotationsNormalised) {
  core::PartDef zero = socket(std::nullopt);
  zero.rotation = {0, 0, 0, 0};
  EXPECT_EQ(part_transform(zero).rotation, glm::quat(1, 0, 0, 0));
  core::PartDef longq = socket(std::nullopt);
  // Length 2 around y, in x, y, z, w order; dividing by the length leaves y = 1.
  longq.rotation = {0, 2, 0, 0};
  EXPECT_NEAR(glm::length(part_transform(longq).rotation), 1.0f, 1e-6f);
  EXPECT_NEAR(part_transform(longq).rotation.y, 1.0f, 1e-6f);

  core::CompositeDef def;
  core::PartDef bad = socket(std::nullopt);
  bad.translation.x = std::numeric_limits<float>::infinity();
  core::PartDef bad_light = socket(std::nullopt);
  bad_light.kind = core::LightPart{{1, 1, 1}, std::numeric_limits<float>::quiet_NaN(), 1.0f, false};
  // socket(0) is finite itself but is a child of the bad part, so it goes with it.
  def.parts = {bad, socket(0), bad_light, zero};
  EXPECT_FALSE(part_is_finite(bad));
  EXPECT_FALSE(part_is_finite(bad_light));
  Spawned c(def);
  // Only the part with the zero rotation remains, since zeros are finite. It keeps its definition
  // index 3 although the three before it are missing.
  EXPECT_EQ(c.depths(), (std::map<std::size_t, int>{{3, 0}}));
}

}  // namespace
}  // namespace quarn::plugins::composite
