/*
 * Checks the quality tables directly, and the two systems through a minimal app with one material
 * of each kind. The Materials fixture owns the app, and each update() runs a frame in which a
 * settings edit should show up both as a message and as new quality values.
 */
#include "plugins/graphics/graphics_plugin.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <tuple>

#include "quarn/engine/default_plugins.hpp"

namespace quarn::plugins::graphics {
namespace {

struct Materials {
  engine::App app;
  // Bound to the app's world, so `app` has to be declared before it: members are initialised in
  // declaration order.
  engine::World& w = app.world();
  engine::Handle<grass::GrassMaterial> terrain;
  engine::Handle<ocean::WaterMaterial> water;
  engine::Handle<rivers::RiverMaterial> river;
  explicit Materials(const net::Settings& settings) {
    app.add_plugins(engine::MinimalPlugins{});
    app.insert_resource(settings);
    engine::init_asset<grass::GrassMaterial>(app);
    engine::init_asset<ocean::WaterMaterial>(app);
    engine::init_asset<rivers::RiverMaterial>(app);
    // One default material per store; the handles are kept so that quality() can read back the
    // same three after each frame.
    terrain = w.resource_mut<engine::Assets<grass::GrassMaterial>>().add(grass::GrassMaterial{});
    water = w.resource_mut<engine::Assets<ocean::WaterMaterial>>().add(ocean::WaterMaterial{});
    river = w.resource_mut<engine::Assets<rivers::RiverMaterial>>().add(rivers::RiverMaterial{});
    app.add_plugins(GraphicsPlugin{});
  }
  // Returned in the order terrain, water, river; the expected arrays below rely on it.
  std::array<float, 3> quality() {
    return {w.resource<engine::Assets<grass::GrassMaterial>>().get(terrain)->extension.quality.x,
            w.resource<engine::Assets<ocean::WaterMaterial>>().get(water)->extension.quality.x,
            w.resource<engine::Assets<rivers::RiverMaterial>>().get(river)->extension.quality.x};
  }
};

TEST(GraphicsSettings, QualityTablesAndLevelsAboveTheTable) {
  // Level 9 lies beyond the five table entries and must give the same values as level 4, 1.8 and
  // 1.0.
  for (const auto& [level, ground, water] : {std::tuple<std::uint8_t, float, float>{0, 0.0f, 0.0f}, {1, 0.5f, 0.55f},
                                             {2, 1.0f, 1.0f}, {3, 1.4f, 1.0f}, {4, 1.8f, 1.0f}, {9, 1.8f, 1.0f}}) {
    // The unary plus promotes the uint8_t to int, so a failure prints a number instead of a
    // character.
    EXPECT_EQ(ground_detail_quality(level), ground) << +level;
    EXPECT_EQ(water_quality(level), water) << +level;
  }
}

// The first frame applies the levels; later only a changed graphics block counts, and
// the message says whether the terrain must be rebuilt.
TEST(GraphicsSettings, MaterialsFollowTheLevelsAndChangesAreSent) {
  net::Settings settings;
  settings.graphics.ground_detail = 4;
  settings.graphics.water = 1;
  Materials m(settings);
  std::uint64_t seen = 0;
  auto sent = [&] {  // the messages since the last call
    std::vector<bool> out;
    const auto& msgs = m.w.resource<engine::Messages<GraphicsChanged>>();
    // Starts at the oldest id still stored, because messages dropped since the last call can no
    // longer be fetched with at().
    for (std::uint64_t id = std::max(seen, msgs.oldest_id()); id < msgs.next_id(); ++id) {
      out.push_back(msgs.at(id).rebuild_terrain);
    }
    seen = msgs.next_id();
    return out;
  };
  m.app.update();
  // Ground level 4 gives 1.8 and water level 1 gives 0.55, which the river shares with the sea.
  EXPECT_EQ(m.quality(), (std::array<float, 3>{1.8f, 0.55f, 0.55f}));
  EXPECT_TRUE(sent().empty()) << "the first frame only takes the settings in";

  m.w.resource_mut<net::Settings>().graphics.water = 0;
  m.app.update();
  // Water is neither terrain nor foliage, so one message arrives with rebuild_terrain false.
  EXPECT_EQ(sent(), std::vector<bool>{false});
  EXPECT_EQ(m.quality(), (std::array<float, 3>{1.8f, 0.0f, 0.0f}));

  // A foliage change asks for a terrain rebuild although the terrain setting itself stays the
  // same.
  m.w.resource_mut<net::Settings>().graphics.foliage = 0;
  m.app.update();
  EXPECT_EQ(sent(), std::vector<bool>{true});
  m.app.update();
  EXPECT_TRUE(sent().empty()) << "nothing changed since";
}

}  // namespace
}  // namespace quarn::plugins::graphics
