// Level of detail, seasons and the card-share log line.
#include "world/trees/tree_lod.hpp"

#include <gtest/gtest.h>

#include "quarn/engine/app.hpp"
#include "quarn/engine/default_plugins.hpp"

namespace quarn::plugins::trees {
namespace {

using engine::render::MeshId;

struct Forest {
  engine::App app;
  engine::World& w = app.world();
  glm::vec3 camera{0.0f};
  std::uint8_t foliage = 2;

  Forest() {
    app.add_plugins(engine::MinimalPlugins{});
    app.init_resource<SwapCursor>();
    // Index 0 is the summer look and 1 the winter one in the tests below: full meshes 10 and 11,
    // cards 20 and 21. The ids differ, so a mesh id tells both season and detail.
    w.insert_resource(TreeModelMeshes{{MeshId{10}, MeshId{11}}, {MeshId{20}, MeshId{21}}, {}, 0});
  }
  engine::Entity tree(glm::vec3 at, Tree t = {}) {
    engine::Transform tf;
    tf.translation = glm::dvec3(at);
    // The mesh is chosen to agree with the impostor flag, so a tree starts out consistent and a
    // swap is a real change.
    return w.spawn(tf, t, engine::render::Mesh3d{t.impostor ? MeshId{20} : MeshId{10}});
  }
};

TEST(TreeLod, CardBeyondTheDistanceBackInsideNinetyTwoPercent) {
  struct Case {
    float distance;
    bool shows_card;
    bool wants;
  };
  // The limit is 170 going out and 92 percent of it, 156.4, coming back. At 160 a tree therefore
  // keeps what it shows, which stops flicker at the border.
  for (const Case& c : {Case{169, false, false}, Case{171, false, true}, Case{160, true, true}, Case{156.3f, true, false},
                        Case{156.5f, true, true}}) {
    // The distance goes in squared, the limit does not.
    EXPECT_EQ(wants_card(c.distance * c.distance, card_tables(2).distance, c.shows_card), c.wants) << c.distance;
  }
  EXPECT_EQ(card_tables(7).distance, 280.0f);
  EXPECT_EQ(card_tables(7).budget, 2500u);
  EXPECT_EQ(card_tables(0).budget, 400u);
}

TEST(TreeLod, BudgetedRunsResumeWhereTheLastStopped) {
  Forest f;
  f.foliage = 0;
  // The trees stand between 1000 and 1003 away, far beyond the card distance, so every one of them
  // is due for a swap.
  for (int i = 0; i < 3000; ++i) f.tree({1000.0f + float(i) * 0.001f, 0, 0});
  std::vector<std::size_t> runs;
  // The camera is captured by reference, so moving it later changes what the same system sees.
  f.app.add_systems(engine::Update, [&](TreeQuery q, engine::Res<TreeModelMeshes> m, engine::ResMut<SwapCursor> cursor) {
    runs.push_back(swap_impostors(q, *m, f.camera, f.foliage, *cursor));
  });
  for (int i = 0; i < 9; ++i) f.app.update();
  // Seven runs of the level 0 budget make 2800, the eighth does the remaining 200 and the ninth
  // finds nothing. A run that restarted without the cursor's position could not be told from this
  // by the counts alone, so the loop below checks the trees themselves.
  EXPECT_EQ(runs, (std::vector<std::size_t>{400, 400, 400, 400, 400, 400, 400, 200, 0}));
  for (auto [tree, mesh] : f.w.query<Tree, engine::render::Mesh3d>()) {
    ASSERT_TRUE(tree.impostor);
    ASSERT_EQ(mesh.id, MeshId{20});
  }
  // The camera jumps next to them: back to full meshes, again 400 a run.
  f.camera = {1000, 0, 0};
  runs.clear();
  f.app.update();
  EXPECT_EQ(runs, (std::vector<std::size_t>{400}));
}

TEST(TreeLod, SeasonsByHemisphereAndEvergreens) {
  Forest f;
  // The year has 360 days and peaks at day 15, so day 10 is 5 degrees off the peak: a value of
  // about 0.996.
  const float day10 = std::cos((10.0f - 15.0f) * 2.0f * 3.14159265f / 360.0f);
  EXPECT_TRUE(wants_winter(day10, 1.0f));
  EXPECT_FALSE(wants_winter(day10, -1.0f));
  EXPECT_TRUE(wants_winter(day10, 0.0f)) << "the equator plane follows the north";
  EXPECT_FALSE(wants_winter(day10, NAN)) << "NaN counts as south";
  // 60.5 degrees off the peak gives about 0.492, which is not yet enough for winter in the north,
  // and its negative not enough in the south.
  const float day75_5 = std::cos((75.5f - 15.0f) * 2.0f * 3.14159265f / 360.0f);
  EXPECT_FALSE(wants_winter(day75_5, 1.0f));
  EXPECT_FALSE(wants_winter(day75_5, -1.0f));

  // The pair {0, 1} names the summer and the winter model, so a winter tree takes mesh 11, or 21
  // as a card.
  const engine::Entity north = f.tree({0, 100, 0}, Tree{1, {0, 1}, false, false, false});
  const engine::Entity south = f.tree({0, -100, 0}, Tree{2, {0, 1}, false, false, false});
  const engine::Entity pine = f.tree({0, 100, 0}, Tree{3, {0, 1}, true, false, false});
  const engine::Entity card = f.tree({0, 100, 0}, Tree{4, {0, 1}, false, false, true});
  std::size_t changed = 0;
  f.app.add_systems(engine::Update, [&](TreeQuery q, engine::Res<TreeModelMeshes> m, engine::ResMut<SwapCursor> c) {
    changed = swap_seasons(q, *m, day10, *c);
  });
  f.app.update();
  // The northern tree and the card change; the southern one is in its summer and the pine is
  // evergreen.
  EXPECT_EQ(changed, 2u);
  EXPECT_TRUE(f.w.get<Tree>(north)->winter);
  EXPECT_EQ(f.w.get<engine::render::Mesh3d>(north)->id, MeshId{11});
  EXPECT_FALSE(f.w.get<Tree>(south)->winter);
  EXPECT_FALSE(f.w.get<Tree>(pine)->winter);
  EXPECT_EQ(f.w.get<engine::render::Mesh3d>(card)->id, MeshId{21}) << "a card swaps to the winter card";
}

TEST(TreeLod, CardShareIsLoggedInFivePercentSteps) {
  std::uint32_t bucket = 0;
  // An empty scene has no share to compute, so it logs nothing.
  EXPECT_EQ(card_share_line({0, 0}, bucket), std::nullopt);
  // The bucket is the share in steps of five percent, 10 / 5 = 2, and is kept by the caller
  // between calls. A line comes out when it changes, in either direction: 1 of 11 is 9 percent and
  // falls back to bucket 1.
  EXPECT_EQ(card_share_line({10, 1}, bucket), "10 in scena, 1 a cartoncino (10%)");
  EXPECT_EQ(bucket, 2u);
  EXPECT_EQ(card_share_line({10, 1}, bucket), std::nullopt);
  EXPECT_EQ(card_share_line({11, 1}, bucket), "11 in scena, 1 a cartoncino (9%)") << "bucket 1";
  EXPECT_EQ(card_share_line({10, 2}, bucket), "10 in scena, 2 a cartoncino (20%)");
}

}  // namespace
}  // namespace quarn::plugins::trees
