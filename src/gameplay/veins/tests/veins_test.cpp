// The vein table, its messages, the background generation and the rock patches
// in a headless app that holds the veins plugin alone.

#include <gtest/gtest.h>

#include <cmath>

#include "env_guard.hpp"
#include "gameplay/veins/vein_generation.hpp"
#include "gameplay/veins/vein_patches.hpp"
#include "gameplay/veins/vein_registry.hpp"
#include "gameplay/veins/veins_plugin.hpp"
#include "shared/session.hpp"
#include "test_app.hpp"
#include "test_dir.hpp"
#include "quarn/core/cube.hpp"
#include "quarn/engine/ecs.hpp"

namespace quarn::game::veins {
namespace {

using engine::testing::make_headless;
using engine::testing::update_until;

Vein vein_at(std::uint64_t id, std::uint32_t amount, std::uint8_t size) {
  Vein v;
  v.id = id;
  v.position = glm::normalize(core::Vec3d(0.3, 0.5, 0.8));
  v.amount = amount;
  v.size = size;
  return v;
}

TEST(VeinRocks, CountFollowsTheRemainingShare) {
  struct Case {
    std::uint32_t remaining;
    std::uint32_t rocks;
  };
  for (const Case c : {Case{1000, 12}, Case{500, 6}, Case{1, 1}, Case{2000, 12}}) {
    EXPECT_EQ(rock_count(c.remaining, 1000, 12), c.rocks) << c.remaining;
  }
  EXPECT_EQ(rock_count(5, 0, 3), 3u);  // an amount of 0 counts as 1
  EXPECT_EQ(rock_count(5, 10, 0), 0u);  // no rock set for size 0
}

TEST(VeinRocks, DrawsAreFixedByVeinAndRock) {
  const auto u = rock_draws(1, 0);
  const double expected[] = {0.701690, 0.303762, 0.069709, 0.161703, 0.676903};
  for (int i = 0; i < 5; ++i) EXPECT_NEAR(u[i], expected[i], 5e-7) << i;
  const Vein v = vein_at(1, 100, 12);
  const auto full = rock_layout(v, 12, 1.0f);
  EXPECT_EQ(full[0].model, 4u);
  // Fewer rocks are the first ones of the full set.
  const auto few = rock_layout(v, 3, 1.0f);
  for (std::size_t i = 0; i < few.size(); ++i) {
    EXPECT_EQ(few[i].rock.dir, full[i].rock.dir);
    EXPECT_EQ(few[i].model, full[i].model);
  }
  // Rocks stay within the spread radius of the vein.
  const double spread = (0.8 + 0.5 * std::sqrt(12.0)) / 12742.0;
  for (const auto& p : full) EXPECT_LE(std::acos(glm::dot(p.rock.dir, v.position)), spread + 1e-9);
}

TEST(VeinRocks, ScaleFromTheEnvironmentIsBounded) {
  struct Case {
    std::optional<std::string> text;
    float scale;
  };
  const Case cases[] = {{std::nullopt, 1.0f}, {"2", 2.0f},  {"abc", 1.0f},   {"0", 1.0f},
                        {"-3", 1.0f},         {"100", 100.0f}, {"100.5", 1.0f}, {"nan", 1.0f}};
  for (const Case& c : cases) EXPECT_EQ(parse_vein_rock_scale(c.text), c.scale) << c.text.value_or("(unset)");
}

TEST(VeinCells, LastCellTakesTheFaceEdge) {
  const core::Vec3d edge = *core::face_uv_to_dir(2, 1.0, 1.0);
  EXPECT_EQ(vein_cell_key(edge), (std::uint64_t{2} << 48) | (std::uint64_t{625} << 24) | 625);
  EXPECT_TRUE(valid_vein_id((std::uint64_t{5} << 48) | (std::uint64_t{511} << 24) | 511));
  EXPECT_FALSE(valid_vein_id(std::uint64_t{6} << 48));
  EXPECT_FALSE(valid_vein_id(std::uint64_t{512} << 24));
  EXPECT_FALSE(valid_vein_id(512));
}

TEST(VeinCells, DeliveredListsAreCheckedBeforeUse) {
  VeinRegistry r;
  std::vector<Vein> list{vein_at(1, 100, 2), vein_at(1, 200, 3), vein_at(2, 100, 0), vein_at(3, 100, 13),
                         vein_at(4, 100, 5)};
  list[4].position = core::Vec3d(NAN, 0, 1);
  list.push_back(vein_at(std::uint64_t{7} << 48, 100, 5));
  Vein longer = vein_at(5, 100, 4);
  longer.position *= 2.0;  // not a unit vector
  list.push_back(longer);
  EXPECT_EQ(fill_registry(r, list), 6u);
  ASSERT_EQ(r.veins.size(), 1u);
  EXPECT_EQ(r.veins.at(1).amount, 100u);  // a repeated id keeps its first record
  EXPECT_TRUE(r.delivered);
  VeinRegistry empty;
  EXPECT_EQ(fill_registry(empty, {}), 0u);
  EXPECT_TRUE(empty.delivered);  // an empty list completes the loading step too
}

struct VeinsApp {
  engine::App app;
  VeinsApp() {
    make_headless(app);
    app.init_resource<Session>();
    app.add_plugins(VeinsPlugin{});
  }
  engine::World& w() { return app.world(); }
  VeinRegistry& registry() { return w().resource_mut<VeinRegistry>(); }
  void send(VeinsMsg m) { w().resource_mut<engine::Messages<VeinsMsg>>().write(std::move(m)); }
  void camera_at(const core::Vec3d& at) {
    std::vector<engine::Entity> old;
    for (engine::Entity e : w().query<engine::Entity, engine::With<engine::render::Camera3d>>()) old.push_back(e);
    for (engine::Entity e : old) w().despawn(e);
    w().spawn(engine::render::Camera3d{}, engine::Transform::from_translation(at),
              engine::GlobalTransform::from(engine::Transform::from_translation(at)));
  }
  std::size_t rocks() {
    return w().query<VeinRock>().count();
  }
};

TEST(VeinMessages, AmountsKeepPatchesWhoseRockCountStays) {
  VeinsApp a;
  a.app.update();  // start-up made its own (empty) assets
  a.registry().veins[1] = vein_at(1, 1000, 12);
  a.registry().delivered = true;
  // Rock models without files: the patch is built all the same.
  VeinAssets assets;
  for (int i = 0; i < 7; ++i) assets.rocks.emplace_back();
  a.w().insert_resource(std::move(assets));
  a.camera_at(a.registry().veins[1].position * 12742.0 * 1.001);
  for (int i = 0; i < 4; ++i) a.app.update();
  ASSERT_EQ(a.registry().patches.size(), 1u);
  const engine::Entity patch = a.registry().patches.at(1);
  EXPECT_EQ(a.rocks(), 12u);
  a.send({VeinsMsg::List{{{1, 999}}}});  // still 12 rocks: the patch stays
  a.app.update();
  EXPECT_EQ(a.registry().patches.at(1), patch);
  a.send({VeinsMsg::List{{{1, 500}}}});  // 6 rocks: rebuilt
  for (int i = 0; i < 4; ++i) a.app.update();
  ASSERT_EQ(a.registry().patches.size(), 1u);
  EXPECT_NE(a.registry().patches.at(1), patch);
  EXPECT_EQ(a.rocks(), 6u);
  // Ids no generator can give are not stored.
  a.send({VeinsMsg::List{{{std::uint64_t{9} << 48, 5}}}});
  a.send({VeinsMsg::Gone{{std::uint64_t{600} << 24}}});
  a.app.update();
  EXPECT_EQ(a.registry().remaining.size(), 1u);
  EXPECT_TRUE(a.registry().exhausted.empty());
  a.send({VeinsMsg::Gone{{1}}});
  a.app.update();
  EXPECT_TRUE(a.registry().patches.empty());
  EXPECT_EQ(a.rocks(), 0u);
}

TEST(VeinGeneration, FollowsTheSeedAndForgetsTheOldWorld) {
  core::TestDir dir;
  core::EnvGuard env;
  env.set("QUARN_ATLAS_DIR", dir.path().string());
  env.set("QUARN_NO_CACHE", "1");
  VeinsApp a;
  auto& session = a.w().resource_mut<Session>();
  session.welcome = WelcomeInfo{};
  session.welcome->seed = 11;
  ASSERT_TRUE(update_until(a.app, [&] { return a.registry().delivered; }));
  EXPECT_EQ(a.registry().seed, std::optional<std::uint64_t>(11));
  a.registry().veins[1] = vein_at(1, 10, 2);
  a.registry().patches[1] = a.w().spawn(VeinPatch{1});
  // Another world: the old table and patches go, and the new seed is generated.
  a.w().resource_mut<Session>().welcome->seed = 12;
  a.app.update();
  EXPECT_FALSE(a.registry().seed == std::optional<std::uint64_t>(11));
  EXPECT_TRUE(a.registry().patches.empty());
  ASSERT_TRUE(update_until(a.app, [&] { return a.registry().delivered; }));
  EXPECT_EQ(a.registry().seed, std::optional<std::uint64_t>(12));
  // The session ends: nothing of its veins stays.
  a.w().resource_mut<Session>().welcome.reset();
  a.app.update();
  EXPECT_FALSE(a.registry().delivered);
  EXPECT_FALSE(a.w().resource<VeinGen>().receiver.has_value());
}

TEST(VeinGeneration, AWorkerThatSendsNothingIsRetriedThreeTimes) {
  engine::App app;
  make_headless(app);
  app.init_resource<VeinGen>().init_resource<VeinRegistry>();
  app.add_systems(engine::Update, poll_generation);
  for (std::uint32_t attempt = 1; attempt <= kMaxVeinWorkers; ++attempt) {
    // A worker that ended without a list: the receiver of a dropped sender.
    auto [tx, rx] = engine::channel<std::vector<Vein>>();
    auto& g = app.world().resource_mut<VeinGen>();
    g.receiver.emplace(std::move(rx));
    g.started = true;
    g.attempts = attempt;
    { auto gone = std::move(tx); }
    app.update();
    // Cleared for another start until the last attempt.
    EXPECT_EQ(app.world().resource<VeinGen>().started, attempt == kMaxVeinWorkers) << attempt;
    EXPECT_FALSE(app.world().resource<VeinGen>().receiver.has_value());
  }
  EXPECT_TRUE(app.world().resource<VeinGen>().given_up);
  EXPECT_FALSE(app.world().resource<VeinRegistry>().delivered);
}

}  // namespace
}  // namespace quarn::game::veins
