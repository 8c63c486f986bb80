// The planet as the game assembles it, drawn offscreen on lavapipe (with the
// display tests: the software driver's own allocations would read as leaks
// under the sanitizers). QUARN_TEST_SCREENSHOT_DIR keeps the frames as PNG files.
#include "planet_app.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "settings/settings.hpp"
#include "test_dir.hpp"
#include "quarn/engine/time.hpp"

namespace quarn::plugins::planet {
namespace {

class DisplayPlanetFrames : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(atlas().empty()) << "the synthetic planet was not written"; }
  static const std::filesystem::path& atlas() { return testing::synthetic_atlas(); }

 public:
  static engine::render::Pixels pixels(engine::App& app) {
    auto& ctx = app.world().resource_mut<engine::render::RenderContext>();
    auto p = ctx.renderer->read_pixels();
    EXPECT_TRUE(p.ok());
    return p.ok() ? *p : engine::render::Pixels{};
  }

 protected:
  static void save(engine::App& app, const std::string& name) {
    const char* keep = std::getenv("QUARN_TEST_SCREENSHOT_DIR");
    if (!keep) return;
    auto& ctx = app.world().resource_mut<engine::render::RenderContext>();
    static_cast<void>(ctx.renderer->save_png(std::filesystem::path(keep) / name));
  }
};

TEST_F(DisplayPlanetFrames, WholePlanetFromOrbit) {
  testing::PlanetApp p(atlas(), "42.5,11.8,20000");
  ASSERT_TRUE(p.settle());
  auto& w = p.app.world();
  EXPECT_EQ(w.resource<engine::render::RenderContext>().renderer->validation_errors(), 0u);
  const auto& stats = w.resource<DebugStats>();
  EXPECT_GT(stats.visible, 0u);
  EXPECT_FALSE(w.resource<core::TerrainHeights>().tiles.empty());
  save(p.app, "planet_orbit.png");
  const auto px = pixels(p.app);
  const std::uint8_t* centre = px.at(px.width / 2, px.height / 2);
  EXPECT_GT(centre[0] + centre[1] + centre[2], 30) << "the planet under the camera is lit";
  const std::uint8_t* corner = px.at(2, 2);
  EXPECT_LT(corner[0] + corner[1] + corner[2], 10) << "space around it";
  const std::uint8_t* sea = px.at(px.width / 2, px.height / 10 + 8);
  EXPECT_GT(sea[2], sea[0] + 20) << "the ocean around the continent is blue";
}

// Brightness and saturation of the frame's centre.
struct Centre {
  float luminance = 0.0f;
  float chroma = 0.0f;
};
Centre centre_of(const engine::render::Pixels& px) {
  Centre c;
  int n = 0;
  for (std::uint32_t y = px.height / 2 - 8; y < px.height / 2 + 8; ++y) {
    for (std::uint32_t x = px.width / 2 - 8; x < px.width / 2 + 8; ++x) {
      const std::uint8_t* p = px.at(x, y);
      c.luminance += 0.2126f * p[0] + 0.7152f * p[1] + 0.0722f * p[2];
      c.chroma += static_cast<float>(std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]}));
      ++n;
    }
  }
  c.luminance /= static_cast<float>(n);
  c.chroma /= static_cast<float>(n);
  return c;
}

template <typename F>
engine::render::Pixels after_change(testing::PlanetApp& p, F change) {
  material::for_each_material_mut<grass::GrassExtension>(
      p.app.world().resource_mut<engine::Assets<grass::GrassMaterial>>(), change);
  p.app.update();
  p.app.update();
  return DisplayPlanetFrames::pixels(p.app);
}

TEST_F(DisplayPlanetFrames, TerrainMaterialFieldsReachTheFrame) {
  testing::PlanetApp p(atlas(), "42.5,12.2,20000");
  ASSERT_TRUE(p.settle());
  const Centre day = centre_of(pixels(p.app));
  const core::Vec3d focus = p.app.world().resource<camera::OrbitCam>().pose().target;

  // The fog of war: enabled without discs veils everything in grey haze.
  const Centre veiled = centre_of(after_change(p, [](grass::GrassMaterial& m) { m.extension.fog.enabled = 1; }));
  EXPECT_LT(veiled.chroma, 0.6f * day.chroma);
  // A disc around the focus clears it again.
  const Centre seen = centre_of(after_change(p, [&](grass::GrassMaterial& m) {
    m.extension.fog.count = 1;
    m.extension.fog.discs[0].center = {static_cast<float>(focus.x), static_cast<float>(focus.y),
                                       static_cast<float>(focus.z)};
    m.extension.fog.discs[0].cos_outer = 0.99f;
    m.extension.fog.discs[0].cos_inner = 0.999f;
  }));
  EXPECT_NEAR(seen.chroma, day.chroma, 2.0f);

  // Midnight: the sun on the far side, its direction in the material too (the
  // materials take the sun four times a second: a frame of 0.3 s is sure to pass one).
  p.app.world().resource_mut<clock::GameClock>().time = testing::PlanetApp::kMidnight;
  p.app.insert_resource(engine::TimeUpdateStrategy::manual(0.3));
  p.app.update();
  p.app.update();
  const Centre night = centre_of(pixels(p.app));
  EXPECT_LT(night.luminance, 0.5f * seen.luminance);
  p.app.world().resource<engine::Assets<grass::GrassMaterial>>().for_each([&](auto, const grass::GrassMaterial& m) {
    EXPECT_LT(glm::dot(glm::vec3(m.extension.sun_dir), glm::vec3(focus)), -0.3f) << "the sun reached the material";
  });
  EXPECT_EQ(p.app.world().resource<engine::render::RenderContext>().renderer->validation_errors(), 0u);
}

// The frames compared are taken with the clock held: the water keeps moving with the view's time.
TEST_F(DisplayPlanetFrames, QualityZeroSwitchesTheGroundDetailOff) {
  PlanetConfig coarse;
  coarse.max_level = 7;  // enough for the test, quick to load
  testing::PlanetApp near(atlas(), "42.5,12.2,150", true, 128, coarse);
  ASSERT_TRUE(near.settle());
  near.app.insert_resource(engine::TimeUpdateStrategy::manual(0.0));
  near.app.update();
  const auto with_detail = pixels(near.app);
  const auto without = after_change(near, [](grass::GrassMaterial& m) { m.extension.quality.x = 0.0f; });
  const auto again = after_change(near, [](grass::GrassMaterial& m) { m.extension.quality.x = 0.0f; });
  EXPECT_EQ(without.rgba, again.rgba) << "the frame is stable";
  EXPECT_NE(with_detail.rgba, without.rgba) << "near the camera the detail shows";

  testing::PlanetApp far(atlas(), "42.5,12.2,20000", true, 128);
  ASSERT_TRUE(far.settle());
  far.app.insert_resource(engine::TimeUpdateStrategy::manual(0.0));
  far.app.update();
  const auto far_detail = pixels(far.app);
  // A reach of 2 m: the detail stays on, and draws nothing this far away.
  const auto far_short = after_change(far, [](grass::GrassMaterial& m) { m.extension.quality.x = 0.01f; });
  EXPECT_EQ(far_detail.rgba, far_short.rgba) << "beyond its reach the detail draws nothing";
  const auto far_plain = after_change(far, [](grass::GrassMaterial& m) { m.extension.quality.x = 0.0f; });
  EXPECT_NE(far_detail.rgba, far_plain.rgba) << "at 0 the broad variation goes too: no noise sample at all";
}

TEST_F(DisplayPlanetFrames, CloseToTheGround) {
  testing::PlanetApp p(atlas(), "42.5,11.8,300");
  ASSERT_TRUE(p.settle(std::chrono::seconds(120)));
  auto& w = p.app.world();
  EXPECT_EQ(w.resource<engine::render::RenderContext>().renderer->validation_errors(), 0u);
  save(p.app, "planet_close.png");
  std::uint8_t top_level = 0;
  for (const auto& [key, grid] : w.resource<core::TerrainHeights>().tiles) top_level = std::max(top_level, key.level);
  EXPECT_GE(top_level, 9) << "fine chunks near the camera";
}

// At ground detail 0 the terrain, and at water level 0 open water, are drawn
// over every second grid vertex (with the terrain level at 0 too, the
// terrain of the chunks near the ground over every fourth): the same picture
// from fewer triangles, and no cracks between chunks (no more of the black
// behind the ground shows through than with the full grid). Changing the
// setting moves the surfaces already drawn to their new lists.
TEST_F(DisplayPlanetFrames, CoarseSurfacesAtLevelZeroShowTheSamePictureWithoutCracks) {
  struct Case {
    const char* name;
    std::uint8_t net::GraphicsConfig::*knob;
    std::string start;
    bool visible;  // whether the coarser grid shows (calm water is flat either way)
    std::uint8_t terrain = 2;
  };
  const core::Vec3d lake = worldgen::planet_landmarks().lake;
  const double lat = std::asin(lake.y) * 180.0 / M_PI, lon = std::atan2(lake.x, lake.z) * 180.0 / M_PI;
  for (const Case& c : {Case{"ground", &net::GraphicsConfig::ground_detail, "42.5,11.8,300", true},
                        Case{"ground at terrain level 0", &net::GraphicsConfig::ground_detail, "42.5,11.8,300", true,
                             0},
                        Case{"sea", &net::GraphicsConfig::water, "42.5,11.8,20000", false},
                        Case{"lake", &net::GraphicsConfig::water, fmt::format("{},{},900", lat, lon), false}}) {
    SCOPED_TRACE(c.name);
    auto settled = [&](std::uint8_t level) {
      auto p = std::make_unique<testing::PlanetApp>(atlas(), c.start);
      net::Settings settings;
      settings.graphics.*c.knob = level;
      settings.graphics.terrain = c.terrain;
      p->app.insert_resource(settings);
      EXPECT_TRUE(p->settle(std::chrono::seconds(120)));
      p->app.insert_resource(engine::TimeUpdateStrategy::manual(0.0));
      p->app.update();
      return p;
    };
    auto redrawn_at = [&](testing::PlanetApp& p, std::uint8_t level) {
      p.app.world().resource_mut<net::Settings>().graphics.*c.knob = level;
      p.app.update();
      return pixels(p.app);
    };
    const auto coarse_app = settled(0);
    const auto coarse = pixels(coarse_app->app);
    const std::string file = c.terrain == 0 ? std::string("ground_terrain0") : std::string(c.name);
    save(coarse_app->app, fmt::format("planet_{}_coarse.png", file));
    const auto fine_app = settled(2);
    const auto fine = pixels(fine_app->app);
    save(fine_app->app, fmt::format("planet_{}_fine.png", file));
    for (auto* app : {coarse_app.get(), fine_app.get()}) {
      EXPECT_EQ(app->app.world().resource<engine::render::RenderContext>().renderer->validation_errors(), 0u);
    }
    ASSERT_EQ(fine.rgba.size(), coarse.rgba.size());
    ASSERT_FALSE(fine.rgba.empty());
    auto dark = [](const engine::render::Pixels& p) {
      std::size_t n = 0;
      for (std::size_t i = 0; i < p.rgba.size(); i += 4) n += p.rgba[i] + p.rgba[i + 1] + p.rgba[i + 2] < 15;
      return n;
    };
    auto difference = [](const engine::render::Pixels& a, const engine::render::Pixels& b) {
      double sum = 0.0;
      for (std::size_t i = 0; i < a.rgba.size(); ++i) sum += std::abs(int(a.rgba[i]) - int(b.rgba[i]));
      return sum / static_cast<double>(a.rgba.size());
    };
    if (c.visible) {
      EXPECT_NE(fine.rgba, coarse.rgba) << "the coarser grid is drawn";
    }
    EXPECT_LT(difference(fine, coarse), 12.0) << "the same picture";
    EXPECT_LE(dark(coarse), dark(fine) + 4) << "no cracks: " << dark(coarse) << " dark pixels against " << dark(fine);

    // The other app's chunks may differ a little: the switched frame is nearer the coarse one than the fine one.
    const auto switched = redrawn_at(*fine_app, 0);
    if (c.visible) {
      EXPECT_LT(difference(switched, coarse), 0.5 * difference(switched, fine))
          << "the drawn chunks follow the setting: " << difference(switched, coarse) << " from the coarse frame, "
          << difference(switched, fine) << " from the fine one";
    } else {
      EXPECT_LT(difference(switched, coarse), 12.0) << "the drawn chunks follow the setting";
    }
    EXPECT_EQ(redrawn_at(*fine_app, 1).rgba, fine.rgba) << "and back";
  }
}

// Above the lake near the spawn: open water in the middle, its shore and the land around.
TEST_F(DisplayPlanetFrames, LakeAndShore) {
  const core::Vec3d lake = worldgen::planet_landmarks().lake;
  const double lat = std::asin(lake.y) * 180.0 / M_PI, lon = std::atan2(lake.x, lake.z) * 180.0 / M_PI;
  testing::PlanetApp p(atlas(), fmt::format("{},{},900", lat, lon));
  ASSERT_TRUE(p.settle(std::chrono::seconds(120)));
  EXPECT_EQ(p.app.world().resource<engine::render::RenderContext>().renderer->validation_errors(), 0u);
  save(p.app, "planet_lake.png");
  const auto px = pixels(p.app);
  const std::uint8_t* water = px.at(px.width / 2, px.height / 2 + 8);
  const std::uint8_t* land = px.at(px.width / 2, px.height - 3);
  // Shallow water, pale and cyan; the land's green has far less blue.
  EXPECT_GT(water[2], water[0] + 10) << "the lake is water";
  EXPECT_GT(water[2] + 12, water[1]) << "the lake is water";
  EXPECT_GT(land[1], std::max(land[0], land[2]) + 20) << "green land in front of it";
}

}  // namespace
}  // namespace quarn::plugins::planet
