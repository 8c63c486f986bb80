// Construction tint and build bars, in a headless app that holds the
// buildings plugin alone: which sites get a bar, where it hangs, how full it
// is, when it hides and goes, and which parts turn golden.

#include <gtest/gtest.h>

#include <array>
#include <optional>

#include "gameplay/buildings/build_bars.hpp"
#include "gameplay/buildings/tests/buildings_app.hpp"
#include "quarn/engine/ecs.hpp"
#include "quarn/engine/render/render_plugin.hpp"
#include "quarn/engine/ui/node.hpp"

namespace quarn::game::buildings {
namespace {

constexpr double kR = 12742.0;
namespace ui = engine::ui;

// The buildings app with a camera 100 units above +Z.
struct BarsApp : testing::BuildingsApp {
  engine::Entity camera;
  BarsApp() {
    camera = app.world().spawn(engine::render::Camera3d{}, engine::Transform{}, engine::GlobalTransform{});
    place_camera({0, 0, kR + 100.0});
  }
  void place_camera(const core::Vec3d& at) {
    w().insert(camera, engine::Transform::from_translation(at));
    w().insert(camera, engine::GlobalTransform::from(engine::Transform::from_translation(at)));
  }
  // Enough frames for the 0.2 s timer to run at least once.
  void settle() {
    for (int i = 0; i < 5; ++i) app.update();
  }
  // Frames until the timer has just made the bar of `id` (then the next three
  // frames of 0.05 s are not timer runs).
  std::optional<engine::Entity> wait_for_bar(std::uint64_t id) {
    for (int i = 0; i < 10; ++i) {
      app.update();
      if (auto bar = bar_of(id)) return bar;
    }
    return std::nullopt;
  }
  void put(const protocol::BuildingRecord& r) { w().resource_mut<BuildingRegistry>().buildings[r.id] = r; }
  std::optional<engine::Entity> bar_of(std::uint64_t id) {
    for (auto [e, bar] : w().query<engine::Entity, BuildBar>()) {
      if (bar.building == id) return e;
    }
    return std::nullopt;
  }
  ui::Val fill_width(engine::Entity bar) {
    for (engine::Entity c : w().get<engine::Children>(bar)->entities) {
      if (w().get<BuildBarFill>(c)) return w().get<ui::Node>(c)->width;
    }
    return {};
  }
};

// A warehouse costs 30 wood and 20 stone: `owed` of 25 wood is half done.
protocol::BuildingRecord site(std::uint64_t id, core::Vec3d dir, std::uint32_t owed_wood, bool complete = false) {
  protocol::BuildingRecord r;
  r.id = id;
  r.kind = protocol::BuildingKind::Warehouse;
  r.at = glm::normalize(dir) * kR;
  r.complete = complete;
  if (owed_wood > 0) r.owed = {{protocol::Resource::Wood, owed_wood}};
  return r;
}

TEST(BuildBars, StartedSitesNearTheCameraGetAPlacedBarFilledByProgress) {
  BarsApp a;
  a.put(site(1, {0, 0, 1}, 25));
  a.put(site(2, {0, 0, 1}, 50));                // nothing delivered
  a.put(site(3, {0, 0, 1}, 25, true));          // complete
  a.put(site(4, {0.1, 0, 1}, 25));              // ~1270 units away
  const auto bar = a.wait_for_bar(1);
  ASSERT_TRUE(bar);
  EXPECT_FALSE(a.bar_of(2)) << "a site with nothing delivered has no bar";
  EXPECT_FALSE(a.bar_of(3)) << "a complete building has no bar";
  EXPECT_FALSE(a.bar_of(4)) << "a site beyond 260 units has no bar";
  EXPECT_EQ(*a.w().get<engine::Visibility>(*bar), engine::Visibility::Visible);
  // The camera looks straight down on the site: the bar hangs centred below the anchor.
  const ui::Node& node = *a.w().get<ui::Node>(*bar);
  ASSERT_EQ(node.left.unit, ui::Val::Unit::Px);
  EXPECT_NEAR(node.left.value, 1280.0f / 2 - 32.0f, 1.0f);
  EXPECT_NEAR(node.top.value, 720.0f / 2, 1.0f);
  EXPECT_EQ(node.width, ui::px(64));
  EXPECT_EQ(a.fill_width(*bar), ui::percent(50));

  // More delivered: the fill follows every frame, not only on the timer.
  a.put(site(1, {0, 0, 1}, 5));
  a.app.update();
  EXPECT_EQ(a.fill_width(*bar), ui::percent(90));

  // The record leaves: hidden at once, gone at the next timer run.
  a.w().resource_mut<BuildingRegistry>().buildings.erase(1);
  a.app.update();
  ASSERT_TRUE(a.bar_of(1));
  EXPECT_EQ(*a.w().get<engine::Visibility>(*bar), engine::Visibility::Hidden);
  a.settle();
  EXPECT_FALSE(a.bar_of(1));
}

// The bar's own reach counts from the anchor 3.6 over the ground: a camera
// 259 under the ground point is in reach of the site but not of its bar.
TEST(BuildBars, ASiteInReachWhoseLiftedAnchorIsNotKeepsAHiddenBar) {
  BarsApp a;
  a.place_camera({0, 0, kR - 259.0});
  a.put(site(1, {0, 0, 1}, 25));
  const auto bar = a.wait_for_bar(1);
  ASSERT_TRUE(bar) << "spawned: the ground is within 260";
  EXPECT_EQ(*a.w().get<engine::Visibility>(*bar), engine::Visibility::Hidden);
}

// Without a 3D camera no bar is made, and those there are stay as they were
// until the timer drops them all.
TEST(BuildBars, WithoutACameraBarsAreNeitherMadeNorMovedThenDropped) {
  BarsApp a;
  a.put(site(1, {0, 0, 1}, 25));
  const auto bar = a.wait_for_bar(1);
  ASSERT_TRUE(bar);
  a.app.update();  // placed
  const ui::Val left = a.w().get<ui::Node>(*bar)->left;
  a.w().despawn(a.camera);
  a.put(site(2, {0, 0, 1}, 25));
  a.app.update();
  ASSERT_TRUE(a.bar_of(1));
  EXPECT_EQ(a.w().get<ui::Node>(*bar)->left, left);
  EXPECT_EQ(*a.w().get<engine::Visibility>(*bar), engine::Visibility::Visible);
  a.settle();
  EXPECT_FALSE(a.bar_of(1));
  EXPECT_FALSE(a.bar_of(2));
}

// Every part of an unfinished building, at any depth, takes the construction
// material; a finished one keeps its own.
TEST(ConstructionTint, EveryPartOfASiteTurnsGoldenAndFinishedBuildingsKeepTheirs) {
  BarsApp a;
  const engine::render::MaterialId own{3}, golden{9};
  a.w().resource_mut<BuildingAssets>().construction = golden;
  auto building = [&](bool complete) {
    const engine::Entity root = a.w().spawn(Building{site(complete ? 11 : 10, {1, 0, 0}, 25, complete)},
                                            engine::render::MeshMaterial3d{own});
    const engine::Entity group = a.w().spawn(engine::Transform{});  // carries no material
    const engine::Entity part = a.w().spawn(engine::render::MeshMaterial3d{own});
    a.w().set_parent(group, root);
    a.w().set_parent(part, group);
    return std::array{root, group, part};
  };
  const auto unfinished = building(false);
  const auto finished = building(true);
  a.app.update();
  EXPECT_EQ(a.w().get<engine::render::MeshMaterial3d>(unfinished[0])->id, golden);
  EXPECT_FALSE(a.w().get<engine::render::MeshMaterial3d>(unfinished[1])) << "no material is added where none was";
  EXPECT_EQ(a.w().get<engine::render::MeshMaterial3d>(unfinished[2])->id, golden);
  EXPECT_EQ(a.w().get<engine::render::MeshMaterial3d>(finished[0])->id, own);
  EXPECT_EQ(a.w().get<engine::render::MeshMaterial3d>(finished[2])->id, own);
}

}  // namespace
}  // namespace quarn::game::buildings
