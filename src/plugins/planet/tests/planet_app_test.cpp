// The planet as the game assembles it, drawn offscreen on lavapipe.
#include <gtest/gtest.h>

#include "planet_app.hpp"
#include "test_dir.hpp"

namespace quarn::plugins::planet {
namespace {

// The synthetic planet is written once for the suite and shared through dir_, while each test
// assembles its own PlanetApp on the atlas inside it.
class PlanetFrames : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new core::TestDir;
    ASSERT_TRUE(testing::write_synthetic_planet(dir_->path()));
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static std::filesystem::path atlas() { return dir_->path() / "atlas"; }

  // A failed read is recorded as a test failure here, so the caller gets the pixels directly
  // instead of a result to unpack.
  static engine::render::Pixels pixels(engine::App& app) {
    auto& ctx = app.world().resource_mut<engine::render::RenderContext>();
    auto p = ctx.renderer->read_pixels();
    EXPECT_TRUE(p.ok());
    return p.ok() ? *p : engine::render::Pixels{};
  }
  static void save(engine::App& app, const std::string& name) {
    auto& ctx = app.world().resource_mut<engine::render::RenderContext>();
    // The picture is for looking at, beside the game binary; the result is dropped, so a failed
    // save does not fail the test.
    static_cast<void>(ctx.renderer->save_png(std::filesystem::path(QUARN_BINARY).parent_path() / name));
  }

  static inline core::TestDir* dir_ = nullptr;
};

TEST_F(PlanetFrames, WholePlanetFromOrbit) {
  testing::PlanetApp p(atlas(), "42.5,11.8,20000");
  // The frame is judged only after settle() succeeds, since chunks are built over several frames
  // and an early picture could lack terrain.
  ASSERT_TRUE(p.settle());
  auto& w = p.app.world();
  EXPECT_EQ(w.resource<engine::render::RenderContext>().renderer->validation_errors(), 0u);
  const auto& stats = w.resource<DebugStats>();
  EXPECT_GT(stats.visible, 0u);
  EXPECT_FALSE(w.resource<core::TerrainHeights>().tiles.empty());
  save(p.app, "planet_orbit.png");
  const auto px = pixels(p.app);
  const std::uint8_t* centre = px.at(px.width / 2, px.height / 2);
  // The sum of the three colour channels, each 0 to 255: above 30 is enough to tell lit ground
  // from black, without fixing a colour that shading may shift.
  EXPECT_GT(centre[0] + centre[1] + centre[2], 30) << "the planet under the camera is lit";
  // Two pixels in from the edge; at altitude 20000 the planet does not reach the corners of the
  // picture.
  const std::uint8_t* corner = px.at(2, 2);
  EXPECT_LT(corner[0] + corner[1] + corner[2], 10) << "space around it";
}

TEST_F(PlanetFrames, CloseToTheGround) {
  testing::PlanetApp p(atlas(), "42.5,11.8,300");
  // A longer limit than the default call above, as the low camera asks for much finer tiles.
  ASSERT_TRUE(p.settle(std::chrono::seconds(120)));
  auto& w = p.app.world();
  EXPECT_EQ(w.resource<engine::render::RenderContext>().renderer->validation_errors(), 0u);
  save(p.app, "planet_close.png");
  std::uint8_t top_level = 0;
  // The finest level among the stored height grids shows that the walk really refined the surface
  // below the camera.
  for (const auto& [key, grid] : w.resource<core::TerrainHeights>().tiles) top_level = std::max(top_level, key.level);
  EXPECT_GE(top_level, 9) << "fine chunks near the camera";
}

}  // namespace
}  // namespace quarn::plugins::planet
