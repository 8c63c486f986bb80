// Farm plots: placement of a building's ground parts, the editor's plot from a
// part's transform, the cap at the 64 nearest, and one upload per change.
#include "world/farm/farm_plots.hpp"

#include <gtest/gtest.h>

#include "world/farm/farm_plugin.hpp"
#include "world/farm/farm_site.hpp"
#include "world/grass/grass_extension.hpp"
#include "quarn/engine/asset.hpp"
#include "quarn/engine/default_plugins.hpp"
#include "quarn/engine/message.hpp"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
#include "world/planet/chunk_systems.hpp"
#pragma GCC diagnostic pop

namespace quarn::plugins::farm {
namespace {

void expect_near3(const std::array<float, 3>& got, glm::vec3 want) {
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], want[i], 1e-6f) << i;
}

// Checks the name lookup, then the two ways to a rectangle: from a part's own transform, and from
// a building's placement plus the part's offset and yaw.
TEST(FarmPlots, SurfacesAndPlacement) {
  EXPECT_EQ(farm_surface("garden").name, "garden");
  EXPECT_EQ(farm_surface("Plowed").name, "plowed");
  EXPECT_EQ(farm_surface("Garden").name, "plowed") << "names match exactly";
  EXPECT_EQ(farm_surface("").name, "plowed");

  // A part of scale (4, 1, 6) turned 90 degrees about +Y.
  engine::Transform t;
  t.translation = {10, 20, 30};
  t.rotation = glm::angleAxis(1.5707963f, glm::vec3(0, 1, 0));
  t.scale = {4, 1, 6};
  // The yaw here is 0, so the turn expected below can come from the transform alone.
  const core::GroundRect g{"dirt", {0, 0}, 0.0f, {2, 3}, 0.4f};
  const FieldRect r = field_rect_from_transform(engine::GlobalTransform::from(t), g);
  EXPECT_NEAR(r.half_x, 2.0f, 1e-5f);
  EXPECT_NEAR(r.half_z, 3.0f, 1e-5f);
  // A quarter turn about +Y takes +X to -Z and +Z to +X.
  expect_near3(r.tangent, {0, 0, -1});
  expect_near3(r.bitangent, {1, 0, 0});
  expect_near3(r.center, {10, 20, 30});
  // 22 is the grain of "dirt", which shows that the surface was looked up by the part's name and
  // not left at the default of 1.
  EXPECT_EQ(r.grain, 22.0f);
  EXPECT_EQ(r.edge_fade, 0.4f);
  t.scale = {0, 1, 6};
  EXPECT_EQ(field_rect_from_transform(engine::GlobalTransform::from(t), g), FieldRect{}) << "a zero axis";

  // A building's plot: offset and yaw in the building's frame, its scale ignored.
  const core::GroundRect part{"plowed", {1, 0}, 1.5707963f, {2, 3}, 0.5f};
  // The quaternion (1, 0, 0, 0) is the identity, w first, so the offset and tangent below come
  // from the part's center and yaw alone.
  const FieldRect p = plot_rect({0, 0, 0}, glm::dquat(1, 0, 0, 0), part);
  expect_near3(p.center, {1, 0, 0});
  expect_near3(p.tangent, {0, 0, -1});
  EXPECT_EQ(p.furrow_pitch, 0.25f);
}

TEST(FarmPlots, TheNearestSixtyFourTiesInOrder) {
  std::vector<std::pair<FieldRect, double>> plots;
  for (int i = 0; i < 64; ++i) {
    FieldRect r;
    // half_x serves as a label that tells the plots apart after selection.
    r.half_x = float(i);
    // Distances fall from 100 to 37 as i grows, so a sort would put plot 63 first. Finding plot 0
    // in front shows that a list that fits is left alone.
    plots.emplace_back(r, 100.0 - i);
  }
  EXPECT_EQ(select_plots(plots).rects[0].half_x, 0.0f) << "64: kept in order";
  FieldRect far;
  far.half_x = 999.0f;
  // The 65th plot passes the cap and is the farthest, so it is the one to go.
  plots.emplace_back(far, 1000.0);
  // Plots 10 and 11 now both lie at 89; an unstable sort could swap them.
  plots[10].second = plots[11].second;  // a tie: gathering order holds
  const FieldsUniform u = select_plots(plots);
  EXPECT_EQ(u.count, 64u);
  for (const FieldRect& r : u.rects) ASSERT_NE(r.half_x, 999.0f);
  std::vector<float> order;
  for (const FieldRect& r : u.rects) order.push_back(r.half_x);
  const auto at10 = std::find(order.begin(), order.end(), 10.0f), at11 = std::find(order.begin(), order.end(), 11.0f);
  EXPECT_LT(at10, at11);
  EXPECT_EQ(select_plots({}).count, 0u);
  EXPECT_EQ(select_plots({}).rects[63], FieldRect{});
}

// Counts the Modified events of the terrain material to show that the per-frame comparison stops
// repeated writes.
TEST(FarmPlots, UploadsOnlyWhatChanged) {
  engine::App app;
  app.add_plugins(engine::DefaultPlugins::headless());
  engine::init_asset<grass::GrassMaterial>(app);
  app.add_plugins(FarmPlugin{});
  auto handle = app.world().resource_mut<engine::Assets<grass::GrassMaterial>>().add(grass::GrassMaterial{});
  app.insert_resource(planet::TerrainMaterial{handle});
  FarmComposites composites;
  // Kind 3 matches the kind of the site spawned below; without an entry here the building would
  // yield no plot.
  composites.by_kind[3].ground.push_back({"plowed", {0, 0}, 0.0f, {2, 2}, 0.4f});
  app.insert_resource(std::move(composites));
  const engine::Entity site = app.world().spawn(engine::Transform::from_xyz(0, 12742, 0), FarmSite{1, 3, false, 0});
  std::size_t modified = 0;
  std::uint64_t next = 0;
  auto count = [&] {
    const auto& msgs = app.world().resource<engine::Messages<engine::AssetEvent<grass::GrassMaterial>>>();
    // next carries over between calls, so an event is counted once. Starting from oldest_id skips
    // messages the buffer has already dropped, which at() could no longer return.
    for (next = std::max(next, msgs.oldest_id()); next < msgs.next_id(); ++next) {
      modified += msgs.at(next).kind == engine::AssetEvent<grass::GrassMaterial>::Kind::Modified;
    }
  };
  // Several updates, with a count after each one, leave time for events that surface a frame late.
  for (int i = 0; i < 3; ++i) {
    app.update();
    count();
  }
  EXPECT_EQ(modified, 0u) << "a building under construction has no plot; an empty scene stays unwritten";
  // Inserting replaces the component: the same building, now completed.
  app.world().insert(site, FarmSite{1, 3, true, 0});
  for (int i = 0; i < 3; ++i) {
    app.update();
    count();
  }
  // The total covers all six updates, so the two after the write found an equal uniform and left
  // the material alone.
  EXPECT_EQ(modified, 1u) << "written once";
  const auto* m = app.world().resource<engine::Assets<grass::GrassMaterial>>().get(handle);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->extension.fields.count, 1u);
  // The building has no rotation and the part no offset, so the plot's centre is the building's
  // position.
  EXPECT_NEAR(m->extension.fields.rects[0].center[1], 12742.0f, 1e-3f);
}

}  // namespace
}  // namespace quarn::plugins::farm
