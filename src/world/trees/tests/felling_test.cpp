// Felling: the focus pick, the fall, and the server's reports through the plugin.
#include "world/trees/felling.hpp"

#include <gtest/gtest.h>

#include "shared/console_types.hpp"
#include "world/camera/orbit_cam_types.hpp"
#include "world/planet/planet_sources.hpp"
#include "world/trees/trees_plugin.hpp"
#include "quarn/engine/default_plugins.hpp"
#include "quarn/engine/query.hpp"
#include "quarn/engine/render/render_plugin.hpp"
#include "quarn/engine/time.hpp"

namespace quarn::plugins::trees {
namespace {

TEST(Felling, NearestTreeWithinTheChord) {
  const glm::vec3 focus(0, 0, 1);
  // Unit directions at chord 0.02 and 0.04 from the focus (2 asin(c/2) apart), at planet radius.
  auto at_chord = [](float c) {
    const float a = 2.0f * std::asin(c / 2.0f);
    return 12742.0f * glm::vec3(std::sin(a), 0.0f, std::cos(a));
  };
  const std::vector<glm::vec3> near{at_chord(0.04f), at_chord(0.02f), at_chord(0.02f)};
  EXPECT_EQ(nearest_to_focus(near, focus), 1u) << "the first of two equally near";
  // Neither qualifies: 0.04 is over the limit of 0.03, and the zero position stays a zero vector,
  // at distance 1 from the unit focus.
  const std::vector<glm::vec3> far{at_chord(0.04f), glm::vec3(0.0f)};
  EXPECT_EQ(nearest_to_focus(far, focus), std::nullopt);
}

TEST(Felling, FallTakesFiftyTwoFramesAndTheAxisIsHorizontal) {
  FallingTree f;
  int frames = 0;
  while (step_fall(f, 1.0f / 60.0f)) ++frames;
  // After n frames the angle is 0.005 n + 0.000444 n (n + 1): about 1.434 after 51 and 1.485 after
  // 52, so the 52nd frame is clamped to 1.45 and still counts.
  EXPECT_EQ(frames, 52);
  EXPECT_EQ(f.angle, 1.45f);
  FallingTree slow;
  // A one-second step raises the speed first, 0.3 + 3.2 = 3.5, and then moves by the new speed, so
  // the clamp has to catch the overshoot.
  EXPECT_TRUE(step_fall(slow, 1.0f));
  EXPECT_FLOAT_EQ(slow.speed, 3.5f);
  EXPECT_EQ(slow.angle, 1.45f);

  // A tilted tree, so that horizontal is measured against the tree's own up and not the world's y
  // axis.
  const glm::quat turn = glm::angleAxis(0.7f, glm::normalize(glm::vec3(1, 2, 3)));
  for (std::uint64_t id : {1ull, 99ull, 0x0003000123000456ull}) {
    const glm::vec3 axis = fall_axis(id, turn);
    EXPECT_NEAR(glm::length(axis), 1.0f, 1e-5f);
    EXPECT_NEAR(glm::dot(axis, turn * glm::vec3(0, 1, 0)), 0.0f, 1e-5f);
    EXPECT_EQ(axis, fall_axis(id, turn)) << "the same tree falls the same way";
  }
}

TEST(Felling, FelledSetOrdersResetRegrowthsAndFellings) {
  planet::FelledTrees set;
  const std::uint64_t c[] = {7};
  // The same id is passed as regrown and as felled; the felling is applied last and wins.
  set.apply(false, c, c);
  EXPECT_TRUE(set.contains(7)) << "Felled and Regrown in one frame: felled";
  const std::uint64_t d[] = {8};
  // The reset drops 7 before 8 is added, so the ids that come with a reset survive it.
  set.apply(true, {}, d);
  EXPECT_FALSE(set.contains(7));
  EXPECT_TRUE(set.contains(8));

  // Ever-new ids stop at the bound (known ones are no news); a regrowth makes room.
  std::vector<std::uint64_t> ids(planet::kMaxFelledTrees + 10);
  for (std::size_t i = 0; i < ids.size(); ++i) ids[i] = 1000 + i;
  // The return value counts the ids that found no room: ten more than the bound were offered to an
  // emptied set.
  EXPECT_EQ(set.apply(true, {}, ids), 10u);
  EXPECT_EQ(set.size(), planet::kMaxFelledTrees);
  // The set is full, but these five are already in it and so are not counted as refused.
  EXPECT_EQ(set.apply(false, {}, std::span(ids).first(5)), 0u);
  const std::uint64_t back[] = {1000}, late[] = {1};
  // 1000 leaves before 1 is added, which frees the one place needed.
  EXPECT_EQ(set.apply(false, back, late), 0u);
  EXPECT_TRUE(set.contains(1));
}

// The plugin in a headless app (no renderer: the shared meshes are given by hand).
struct Felled : ::testing::Test {
  engine::App app;
  // Initialised from app, so it has to stay below it.
  engine::World& w = app.world();

  Felled() {
    app.add_plugins(engine::DefaultPlugins::headless());
    // A fixed step per update makes elapsed time a matter of counting frames, which the six-second
    // check relies on.
    app.insert_resource(engine::TimeUpdateStrategy::manual(1.0 / 60.0));
    planet::PlanetSources sources;
    sources.felled_trees = std::make_shared<planet::FelledTrees>();
    app.insert_resource(std::move(sources));
    app.add_plugins(TreesPlugin{});
    app.update();
    // The meshes and the material go in after the first update, once the plugin has had its first
    // run. Models get ids 0 to 20 and cards 100 to 120, so the two ranges never overlap.
    TreeModelMeshes meshes;
    for (std::uint32_t i = 0; i < 21; ++i) {
      meshes.models.push_back(engine::render::MeshId{i});
      meshes.cards.push_back(engine::render::MeshId{100 + i});
    }
    w.insert_resource(std::move(meshes));
    w.insert_resource(TreeMaterialHandle{engine::render::MaterialId{0}});
  }
  engine::Entity tree(std::uint64_t id, engine::Visibility vis = engine::Visibility::Inherited) {
    engine::Transform tf;
    // By default a tree stands on the +y pole, at planet radius.
    tf.translation = {0, 12742, 0};
    const engine::Entity e = w.spawn(tf, vis, Tree{id, {3, 15}, false, false, false}, engine::render::Mesh3d{});
    // The index is filled by hand for trees spawned here; several entities may be entered under
    // one id.
    w.resource_mut<TreeIndex>().add(id, e);
    return e;
  }
  std::size_t count_falling() {
    std::size_t n = 0;
    for ([[maybe_unused]] const FallingTree& f : w.query<FallingTree>()) ++n;
    return n;
  }
  std::size_t count_stumps() {
    std::size_t n = 0;
    for ([[maybe_unused]] const StumpDecay& s : w.query<StumpDecay>()) ++n;
    return n;
  }
};

TEST_F(Felled, ServerFellingReplacesTheDrawnInstanceOnceAndRemovesEveryCopy) {
  const engine::Entity hidden = tree(42, engine::Visibility::Hidden);
  const engine::Entity drawn = tree(42);
  const engine::Entity other = tree(43);
  app.update();  // visibility computed
  // 42 is named twice and has two instances, yet one trunk and one stump are expected: neither the
  // repeated id nor the hidden copy may spawn another pair. 77 has no instance at all.
  w.resource_mut<engine::Messages<TreesMsg>>().write({TreesMsg::Felled{{42, 42, 77}}});
  app.update();
  EXPECT_FALSE(w.alive(hidden));
  EXPECT_FALSE(w.alive(drawn));
  EXPECT_TRUE(w.alive(other));
  EXPECT_EQ(count_falling(), 1u);
  EXPECT_EQ(count_stumps(), 1u);
  const auto& felled = *w.resource<planet::PlanetSources>().felled_trees;
  EXPECT_TRUE(felled.contains(42));
  EXPECT_TRUE(felled.contains(77)) << "an id without an instance only enters the set";
  EXPECT_EQ(w.resource<TreeIndex>().by_id.count(42), 0u) << "the index forgets despawned trees";

  // Both go at the first frame at least six seconds after the felling.
  int frames = 0;
  // Six seconds at 60 updates a second are 360 frames, and the range of 358 to 362 leaves room for
  // rounding in the summed time. The cap of 1000 ends the loop should the trunk never go.
  while (count_falling() > 0 && frames < 1000) {
    app.update();
    ++frames;
  }
  EXPECT_EQ(count_stumps(), 0u);
  EXPECT_GE(frames, 358);
  EXPECT_LE(frames, 362);
}

TEST_F(Felled, TreePickFellsTheNearestTreeOnce) {
  auto& cam = w.insert_resource(camera::OrbitCam{});
  // Latitude is in radians, so a quarter turn puts the focus on the +y axis, exactly where tree()
  // places its trees.
  cam.lat = 1.5707963;  // looking at the north pole
  cam.lon = 0.0;
  const engine::Entity t = tree(5);
  app.update();  // drawn once visibility is computed
  auto pick = [&] {
    ::testing::internal::CaptureStderr();
    // Two commands reach the same update. The second must not fell the tree again, which the
    // single trunk counted below confirms.
    for (int i = 0; i < 2; ++i) {
      w.resource_mut<engine::Messages<TreePickCommand>>().write({});
    }
    app.update();
    return ::testing::internal::GetCapturedStderr();
  };
  const std::string first = pick();
  EXPECT_NE(first.find("albero abbattuto"), std::string::npos) << first;
  EXPECT_FALSE(w.alive(t));
  EXPECT_EQ(count_falling(), 1u);
  EXPECT_TRUE(w.resource<planet::PlanetSources>().felled_trees->contains(5));
  // With the tree gone nothing lies within the chord, so the command must report that and spawn no
  // trunk.
  const std::string second = pick();
  EXPECT_NE(second.find("nessun albero abbastanza vicino da tagliare"), std::string::npos) << "it is gone\n" << second;
  EXPECT_EQ(count_falling(), 1u);
}

// A coarser chunk's copy of a tree stays hidden where the finer chunk draws
// it; the pick takes the drawn tree and the copies go with it.
TEST_F(Felled, TreePickTakesTheDrawnTreeAndItsHiddenCopies) {
  auto& cam = w.insert_resource(camera::OrbitCam{});
  cam.lat = 1.5707963;
  cam.lon = 0.0;
  const engine::Entity hidden = tree(7, engine::Visibility::Hidden);  // right under the focus
  // The drawn tree stands 0.01 (chord) away from the focus; another drawn one 0.02.
  auto place = [&](engine::Entity e, float chord) {
    // A chord c on the unit sphere spans the angle 2 asin(c / 2). The cosine goes into y because
    // the focus is the +y pole.
    const float a = 2.0f * std::asin(chord / 2.0f);
    w.get_mut<engine::Transform>(e)->translation = 12742.0f * glm::vec3(std::sin(a), std::cos(a), 0.0f);
  };
  const engine::Entity copy = tree(9, engine::Visibility::Hidden);
  const engine::Entity drawn = tree(9);
  const engine::Entity other = tree(11);
  place(copy, 0.01f);
  place(drawn, 0.01f);
  place(other, 0.02f);
  // The trees must be in place before this update, and the update must come before the pick, which
  // goes by the computed visibility.
  app.update();  // visibility computed
  // All candidates lie within 0.03: the hidden tree 7 at 0, tree 9 at 0.01 and tree 11 at 0.02.
  // Distance alone would choose 7, so hidden trees have to be left out before the nearest is
  // taken.
  w.resource_mut<engine::Messages<TreePickCommand>>().write({});
  app.update();
  EXPECT_FALSE(w.alive(drawn));
  EXPECT_FALSE(w.alive(copy)) << "every instance of the felled id goes";
  EXPECT_TRUE(w.alive(hidden)) << "a hidden tree is not picked, however near";
  EXPECT_TRUE(w.alive(other));
  EXPECT_EQ(count_falling(), 1u);
  EXPECT_TRUE(w.resource<planet::PlanetSources>().felled_trees->contains(9));
  EXPECT_FALSE(w.resource<planet::PlanetSources>().felled_trees->contains(7));
  EXPECT_EQ(w.resource<TreeIndex>().by_id.count(9), 0u);
}

}  // namespace
}  // namespace quarn::plugins::trees
