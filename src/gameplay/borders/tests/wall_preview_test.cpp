// The wall preview's rebuild in a headless app holding the borders plugin
// alone: how often it runs and what it shows without a ghost.

#include <gtest/gtest.h>

#include <optional>

#include "gameplay/borders/borders_plugin.hpp"
#include "gameplay/borders/wall_preview.hpp"
#include "gameplay/buildings/placement/placement_types.hpp"
#include "shared/app_state.hpp"
#include "shared/session.hpp"
#include "quarn/engine/ecs.hpp"
#include "quarn/engine/state.hpp"
#include "quarn/engine/time.hpp"

namespace quarn::plugins::borders {
namespace {

struct PreviewApp {
  engine::App app;
  explicit PreviewApp(double step) {
    app.add_plugins(engine::TimePlugin{}, engine::TransformPlugin{});
    app.insert_resource(engine::TimeUpdateStrategy::manual(step));
    app.init_state(game::AppState::TownHallPlacement);
    app.init_resource<game::Session>();
    game::placement::GhostState ghost;
    ghost.at = protocol::Vec3d(0, 0, 1);
    app.insert_resource(ghost);
    app.add_plugins(BordersPlugin{});
  }
  engine::World& w() { return app.world(); }
  std::optional<engine::Entity> preview() {
    for (engine::Entity e : w().query<engine::Entity, engine::With<WallPreview>>()) return e;
    return std::nullopt;
  }
  // Whether the frame rebuilt the ring: a rebuild shows it again after the
  // test hid it.
  bool frame_rebuilds() {
    if (auto e = preview()) w().insert(*e, engine::Visibility::Hidden);
    app.update();
    const auto e = preview();
    return e && *w().get<engine::Visibility>(*e) != engine::Visibility::Hidden;
  }
};

TEST(WallPreviewApp, RebuiltAboutTenTimesASecondWhateverTheFrameRate) {
  struct Case {
    double step;
    std::vector<bool> rebuilds;  // of the frames after the first rebuild
  };
  // The accumulator is reset on a rebuild, not reduced: at 0.2 s every frame.
  for (const Case& c : {Case{0.05, {false, true, false, true}}, Case{0.2, {true, true, true}}}) {
    PreviewApp a(c.step);
    int frames = 0;
    while (!a.frame_rebuilds() && frames < 10) ++frames;
    ASSERT_TRUE(a.preview()) << c.step;
    std::vector<bool> seen;
    for (std::size_t i = 0; i < c.rebuilds.size(); ++i) seen.push_back(a.frame_rebuilds());
    EXPECT_EQ(seen, c.rebuilds) << "frames of " << c.step << " s";
    EXPECT_EQ((a.w().query<engine::Entity, engine::With<WallPreview>>().count()), 1u) << "one ring, rebuilt in place";
  }
}

TEST(WallPreviewApp, NoRingWithoutAGhostPoint) {
  PreviewApp a(0.2);
  a.app.update();
  const auto ring = a.preview();
  ASSERT_TRUE(ring);
  a.w().resource_mut<game::placement::GhostState>().at.reset();  // the pointer left the planet
  a.app.update();
  EXPECT_EQ(*a.w().get<engine::Visibility>(*ring), engine::Visibility::Hidden);
  a.w().remove_resource<game::placement::GhostState>();
  a.app.update();
  EXPECT_EQ(*a.w().get<engine::Visibility>(*ring), engine::Visibility::Hidden);
  a.w().insert_resource(game::placement::GhostState{protocol::Vec3d(0, 1, 0)});
  a.app.update();
  EXPECT_NE(*a.w().get<engine::Visibility>(*ring), engine::Visibility::Hidden);
  EXPECT_EQ(a.preview(), ring);
}

}  // namespace
}  // namespace quarn::plugins::borders
