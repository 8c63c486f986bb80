#include "quarn/engine/transform.hpp"

#include <gtest/gtest.h>

#include <glm/gtc/constants.hpp>

#include "test_app.hpp"

namespace quarn::engine {
namespace {

TEST(Transform, PropagatesDownTheHierarchyInDoublePrecision) {
  App app;
  testing::make_headless(app);
  World& w = app.world();
  // A root far out at planet scale, rotated a quarter turn about Y.
  const Entity root = w.spawn(Transform::from_xyz(12742.0, 0.0, 0.0)
                                  .with_rotation(glm::angleAxis(glm::half_pi<float>(), glm::vec3(0, 1, 0))));
  const Entity child = w.spawn(Transform::from_xyz(0.0, 0.0, -0.001).with_scale(glm::vec3(2.0f)));
  const Entity grandchild = w.spawn(Transform::from_xyz(0.0, 0.0, -0.001));
  w.set_parent(child, root);
  w.set_parent(grandchild, child);
  app.update();

  ASSERT_TRUE(w.has<GlobalTransform>(grandchild));  // required component added on insert
  // -Z turned a quarter about Y points to -X: 1 mm, then 2 mm (scaled by the child).
  const glm::dvec3 p = w.get<GlobalTransform>(grandchild)->translation;
  EXPECT_NEAR(p.x, 12742.0 - 0.003, 1e-9);
  EXPECT_NEAR(p.z, 0.0, 1e-9);

  // Moving the root moves the grandchild on the next frame; an unmoved subtree is not re-marked.
  const Entity other = w.spawn(Transform::from_xyz(1, 2, 3));
  app.update();
  w.get_mut<Transform>(root)->translation.y = 10.0;
  app.update();
  EXPECT_NEAR(w.get<GlobalTransform>(grandchild)->translation.y, 10.0, 1e-12);
  EXPECT_LT(w.component_ticks<GlobalTransform>(other)->changed, w.component_ticks<GlobalTransform>(grandchild)->changed);

  // Detaching makes the child a root again; attaching elsewhere follows the new parent.
  w.remove_parent(child);
  app.update();
  EXPECT_NEAR(w.get<GlobalTransform>(child)->translation.x, 0.0, 1e-12);
  w.set_parent(child, other);
  app.update();
  EXPECT_NEAR(w.get<GlobalTransform>(grandchild)->translation.z, 3.0 - 0.001 - 0.002, 1e-12);
}

TEST(Transform, RecomputesOnlyTheSubtreesBelowAChange) {
  App app;
  testing::make_headless(app);
  World& w = app.world();
  // Three roots, each with two children, each with a grandchild.
  std::vector<Entity> roots, children, grandchildren;
  for (int r = 0; r < 3; ++r) {
    roots.push_back(w.spawn(Transform::from_xyz(100.0 * r, 0, 0), Visibility::Visible));
    for (int c = 0; c < 2; ++c) {
      children.push_back(w.spawn(Transform::from_xyz(0, 10.0 * c, 0), Visibility::Inherited));
      w.set_parent(children.back(), roots.back());
      grandchildren.push_back(w.spawn(Transform::from_xyz(0, 0, 1), Visibility::Inherited));
      w.set_parent(grandchildren.back(), children.back());
    }
  }
  app.update();
  auto rewritten_since = [&](Tick since) {
    std::vector<Entity> out;
    for (auto [e, g] : w.query<Entity, Ref<GlobalTransform>>()) {
      if (g.ticks().changed > since) out.push_back(e);
    }
    for (auto [e, v] : w.query<Entity, Ref<InheritedVisibility>>()) {
      if (v.ticks().changed > since && std::find(out.begin(), out.end(), e) == out.end()) out.push_back(e);
    }
    std::sort(out.begin(), out.end());
    return out;
  };

  Tick before = w.change_tick();
  app.update();
  EXPECT_TRUE(rewritten_since(before).empty()) << "a still scene writes nothing";

  // One child moves: it and its grandchild follow, nothing else is written.
  before = w.change_tick();
  w.get_mut<Transform>(children[3])->translation.x = 5.0;
  app.update();
  EXPECT_EQ(rewritten_since(before), (std::vector<Entity>{children[3], grandchildren[3]}));
  EXPECT_NEAR(testing::component_of<GlobalTransform>(w, grandchildren[3]).translation.x, 105.0, 1e-12);

  // A root hides: its subtree is recomputed, the other roots' are not.
  before = w.change_tick();
  *w.get_mut<Visibility>(roots[0]) = Visibility::Hidden;
  app.update();
  EXPECT_EQ(rewritten_since(before),
            (std::vector<Entity>{roots[0], children[0], grandchildren[0], children[1], grandchildren[1]}));
  EXPECT_FALSE(testing::component_of<InheritedVisibility>(w, grandchildren[1]).visible);

  // A despawned parent leaves roots behind: they stand where their own transform says.
  w.despawn(children[5]);
  app.update();
  const GlobalTransform orphan = testing::component_of<GlobalTransform>(w, grandchildren[5]);
  EXPECT_NEAR(orphan.translation.x, 0.0, 1e-12);
  EXPECT_NEAR(orphan.translation.z, 1.0, 1e-12);
}

TEST(Transform, DecomposesBackToTranslationRotationScale) {
  const Transform t = Transform::from_xyz(1, 2, 3)
                          .with_rotation(glm::angleAxis(0.7f, glm::normalize(glm::vec3(1, 2, 3))))
                          .with_scale({2, 3, 4});
  const Transform back = GlobalTransform::from(t).to_transform();
  EXPECT_NEAR(glm::distance(back.translation, t.translation), 0.0, 1e-9);
  EXPECT_NEAR(glm::distance(back.scale, t.scale), 0.0, 1e-5);
  EXPECT_NEAR(std::abs(glm::dot(back.rotation, t.rotation)), 1.0, 1e-5);
  const Transform look = Transform::from_xyz(0, 0, 5).looking_at({0, 0, 0}, {0, 1, 0});
  EXPECT_NEAR(glm::distance(look.forward(), glm::vec3(0, 0, -1)), 0.0f, 1e-5f);
}

TEST(Visibility, ChildrenInheritUnlessTheyDecideForThemselves) {
  App app;
  testing::make_headless(app);
  World& w = app.world();
  const Entity root = w.spawn(Visibility::Hidden);
  const Entity inherits = w.spawn(Visibility::Inherited);
  const Entity forced = w.spawn(Visibility::Visible);
  const Entity deep = w.spawn(Visibility::Inherited);
  const Entity plain = w.spawn();  // no Visibility: passes the parent's through
  const Entity under_plain = w.spawn(Visibility::Inherited);
  w.set_parent(inherits, root);
  w.set_parent(forced, root);
  w.set_parent(deep, forced);
  w.set_parent(plain, root);
  w.set_parent(under_plain, plain);
  app.update();
  auto visible = [&](Entity e) { return testing::component_of<InheritedVisibility>(w, e).visible; };
  EXPECT_FALSE(visible(root));
  EXPECT_FALSE(visible(inherits));
  EXPECT_TRUE(visible(forced));
  EXPECT_TRUE(visible(deep));
  EXPECT_FALSE(visible(under_plain));

  *w.get_mut<Visibility>(root) = Visibility::Inherited;
  app.update();
  EXPECT_TRUE(visible(inherits));
  EXPECT_TRUE(visible(under_plain));
}

}  // namespace
}  // namespace quarn::engine
