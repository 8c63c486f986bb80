/*
 * Checks the inputs of the ambient sound layers from the bottom up. Pure functions come first:
 * they turn time, camera distance and weather into levels, mostly from 0 to 1, and are tested at
 * their end points, midpoints and on NaN. The tile cache follows, with its size limit, its failure
 * reports and the delayed retry that those reports set off. Last, the sampling system runs in a
 * small app with a fixed time step, so frame counts stand for exact times.
 */
#include "gameplay/ambient_audio/probes.hpp"

#include <gtest/gtest.h>

#include "atlas_fixture.hpp"
#include "test_app.hpp"
#include "test_dir.hpp"
#include "world/planet/planet_sources.hpp"
#include "quarn/core/file_io.hpp"
#include "quarn/core/tile_format.hpp"
#include "quarn/engine/ecs.hpp"

namespace quarn::plugins::ambient_audio {
namespace {

constexpr double kDeg = M_PI / 180.0;

// Time is in seconds of the day and the angles are in radians. At 43,200 s, half of an 86,400 s
// day, it is noon at longitude 0 and midnight at 180 degrees; at 0 s the two swap.
TEST(Probes, DaylightFollowsTheSunOverTheListener) {
  EXPECT_FLOAT_EQ(daylight_at(43'200.0, 0.0, 0.0), 1.0f);
  EXPECT_FLOAT_EQ(daylight_at(0.0, 0.0, 0.0), 0.0f);
  EXPECT_FLOAT_EQ(daylight_at(43'200.0, 0.0, 180.0 * kDeg), 0.0f);
  EXPECT_FLOAT_EQ(daylight_at(0.0, 0.0, 180.0 * kDeg), 1.0f);
}

TEST(Probes, SeasonBandsAndThunder) {
  EXPECT_NEAR(summer_at(1'296'000.0), 0.0f, 1e-6f);
  EXPECT_NEAR(summer_at(16'848'000.0), 1.0f, 1e-6f);
  // This is 36,000 s, or ten hours, before the peak tested above. A value just under 1 shows that
  // the season rises smoothly instead of jumping at a day or month boundary.
  const float start = summer_at(16'812'000.0);
  EXPECT_LT(start, 1.0f);
  EXPECT_GT(start, 0.99f);

  const AudioMixSettings mix;
  // The level is full up to 350 and gone from 1800. The midpoint, (350 + 1800) / 2 = 1075, must
  // give half.
  const std::pair<double, float> near[] = {{0.0, 1.0f}, {350.0, 1.0f}, {1075.0, 0.5f}, {1800.0, 0.0f}, {5000.0, 0.0f}};
  for (auto [d, v] : near) EXPECT_NEAR(near_factor(d, mix), v, 1e-6f) << d;
  // Unlike the near factor this one keeps a floor of 0.28 however far the camera goes. Halfway
  // between 6000 and 22,000 the value is (1 + 0.28) / 2 = 0.64.
  const std::pair<double, float> far[] = {{6000.0, 1.0f}, {14'000.0, 0.64f}, {22'000.0, 0.28f}, {26'000.0, 0.28f}};
  for (auto [d, v] : far) EXPECT_NEAR(far_factor(d, mix), v, 1e-6f) << d;
  // Thunder starts above a storminess of 0.7 and is full from 0.92, so 0.81 lies exactly halfway.
  const std::pair<float, float> thunder[] = {{0.5f, 0.0f}, {0.7f, 0.0f}, {0.81f, 0.5f}, {0.92f, 1.0f}, {0.98f, 1.0f}};
  for (auto [s, v] : thunder) EXPECT_NEAR(thunder_of(s), v, 1e-5f) << s;
  EXPECT_EQ(thunder_of(NAN), 0.0f);
  EXPECT_EQ(near_factor(NAN, mix), 1.0f) << "a NaN distance counts as near the ground, never as a NaN level";
}

TEST(Probes, WeatherValuesWithClearSkiesWhenAbsent) {
  // The same context goes through all three calls, so each call has to overwrite the weather
  // fields; a value left from an earlier call would fail the later checks.
  WorldContext ctx;
  apply_weather(ctx, weather_inputs(nullptr));
  EXPECT_EQ(ctx.rain, 0.0f);
  EXPECT_FLOAT_EQ(ctx.wind, 0.12f);
  EXPECT_EQ(ctx.thunder, 0.0f);
  EXPECT_EQ(ctx.lightning, 0.0f);
  weather::Weather storm;
  storm.look = weather::LOOK_STORM;
  storm.storminess = 0.81f;
  storm.flash = 0.4f;
  apply_weather(ctx, weather_inputs(&storm));
  EXPECT_EQ(ctx.rain, 1.0f);
  EXPECT_FLOAT_EQ(ctx.wind, 0.72f);
  EXPECT_NEAR(ctx.thunder, 0.5f, 1e-5f);
  EXPECT_FLOAT_EQ(ctx.lightning, 0.4f);
  storm.look.rain = NAN;
  storm.look.wind_factor = NAN;
  storm.storminess = NAN;
  storm.flash = NAN;
  apply_weather(ctx, weather_inputs(&storm));
  // One NaN among the four would make the whole sum NaN, which equals nothing, so a single
  // comparison covers every field.
  EXPECT_EQ(ctx.rain + ctx.wind + ctx.thunder + ctx.lightning, 0.0f) << "NaN never reaches a layer";
}

TEST(Probes, SidesBlendWithTheCentre) {
  ProbeReading centre, side;
  centre.coast = 1.0f;
  centre.canopy = 1.0f;
  // The side holds its default readings here, so the results show the share taken from the centre:
  // 0.85 for the coast but only 0.35 for the canopy.
  const ProbeReading b = blend_side(side, centre);
  EXPECT_FLOAT_EQ(b.coast, 0.85f);
  EXPECT_FLOAT_EQ(b.canopy, 0.35f);
  side.river = NAN;
  EXPECT_TRUE(std::isnan(blend_side(side, centre).river)) << "an undefined comparison keeps the side's value";
}

TEST(Probes, CacheEvictsTheOldestBeyond128) {
  ProbeTileCache cache;
  for (std::uint32_t i = 0; i < 129; ++i) cache.loaded[{i, 0, 0, 5}] = {nullptr, 100 + i};
  // Tile 7 would otherwise carry stamp 107. Lowering it to 1 makes the oldest entry neither the
  // first inserted nor the lowest key, so only eviction by stamp can pick it.
  cache.loaded[{7, 0, 0, 5}].stamp = 1;
  evict_probe_tiles(cache);
  EXPECT_EQ(cache.loaded.size(), 128u);
  EXPECT_FALSE(cache.loaded.contains({7, 0, 0, 5}));
  // At exactly 128 entries a second call must remove nothing.
  evict_probe_tiles(cache);
  EXPECT_EQ(cache.loaded.size(), 128u);
}

const core::TileKey kKey{3, 4, 2, 5};

// Goes through the load one obstacle at a time: no files, then a height tile alone, then a biome
// file with broken content, then both tiles valid. Each failed call sends exactly one report and a
// successful one sends none, which is why three messages are expected before the last step.
TEST(Probes, LoadFailuresSayWhetherTheFileIsMissing) {
  core::TestDir d;
  auto [tx, rx] = engine::channel<ProbeLoadFailure>();
  EXPECT_FALSE(load_probe_tile_reporting(d.path(), kKey, tx));
  core::write_height_tile(d.path(), kKey, [](auto, auto) { return std::int16_t{5}; });
  EXPECT_FALSE(load_probe_tile_reporting(d.path(), kKey, tx)) << "the biome file is missing";
  ASSERT_TRUE(core::write_file_atomic(core::atlas_tile_path(d.path(), core::AtlasLayer::Biome, kKey), "not a tile"));
  EXPECT_FALSE(load_probe_tile_reporting(d.path(), kKey, tx));
  const auto got = rx.drain();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_TRUE(got[0].missing);
  EXPECT_TRUE(got[1].missing);
  EXPECT_FALSE(got[2].missing) << "a broken file may be a transient read: it is retried";
  core::write_biome_tile(d.path(), kKey, 1, 50);
  EXPECT_TRUE(load_probe_tile_reporting(d.path(), kKey, tx));
  EXPECT_TRUE(rx.drain().empty());
}

TEST(Probes, FailedTilesAreRetriedAfter30SecondsUnlessMissing) {
  ProbeTileCache cache;
  ProbeRetries retries;
  const core::TileKey missing{1, 1, 0, 5};
  cache.loaded[kKey] = {nullptr, 1};
  cache.loaded[missing] = {nullptr, 1};
  retries.sender.send({kKey, false});
  retries.sender.send({missing, true});
  // The first refresh reads both reports at time 100 and schedules only the tile that is not
  // missing, for 100 + 30 = 130. The limit is inclusive: 129.9 keeps the entry, 130.0 drops it.
  refresh_probe_cache(cache, retries, 100.0);
  refresh_probe_cache(cache, retries, 129.9);
  EXPECT_TRUE(cache.loaded.contains(kKey)) << "not before 30 s";
  refresh_probe_cache(cache, retries, 130.0);
  EXPECT_FALSE(cache.loaded.contains(kKey)) << "forgotten, so the next probe loads it again";
  EXPECT_TRUE(cache.loaded.contains(missing)) << "a missing file is not read again";
  refresh_probe_cache(cache, retries, 1000.0);
  EXPECT_TRUE(cache.loaded.contains(missing));
  EXPECT_TRUE(retries.retry_at.empty());
}

// The probes in a bare app: time, the camera, the clock and the planet's sources.
struct ProbeApp {
  engine::App app;
  // Each update advances the clock by exactly `step` seconds. Without an atlas no PlanetSources
  // resource exists, and sampling has to cope with that. The camera distance of 300 is below the
  // 350 limit, so the near factor is 1.
  explicit ProbeApp(double step, std::optional<std::filesystem::path> atlas) {
    app.add_plugins(engine::TimePlugin{}, engine::TaskPoolPlugin{2, 1});
    app.insert_resource(engine::TimeUpdateStrategy::manual(step));
    app.init_resource<AudioMixSettings>().init_resource<ProbeTimer>().init_resource<StereoProbes>();
    app.init_resource<WorldContext>().init_resource<ProbeTileCache>().init_resource<ProbeRetries>();
    app.init_resource<clock::GameClock>();
    camera::OrbitCam cam;
    cam.lat = 0.0;
    cam.lon = 0.0;
    cam.distance = 300.0;
    app.insert_resource(cam);
    if (atlas) app.insert_resource(planet::PlanetSources::from_dir(*atlas));
    app.add_systems(engine::Update, engine::systems(sample_probes_throttled));
  }
  std::uint64_t stamp() { return app.world().resource<ProbeTileCache>().stamp; }
};

TEST(Probes, FirstFrameSamplesThenEvery018Seconds) {
  ProbeApp p(0.06, std::nullopt);
  std::vector<std::uint64_t> stamps;
  for (int i = 0; i < 7; ++i) {
    p.app.update();
    stamps.push_back(p.stamp());
  }
  // The stamp rises once per sample. Frame 1 samples at once, and its 0.06 s already counts
  // towards the interval, so 0.18 s is reached on frame 3 and 0.36 s on frame 6.
  EXPECT_EQ(stamps, (std::vector<std::uint64_t>{1, 1, 2, 2, 2, 3, 3}));
  const auto& st = p.app.world().resource<StereoProbes>();
  EXPECT_FLOAT_EQ(st.near, 1.0f);
  EXPECT_FLOAT_EQ(st.far, 1.0f);
}

TEST(Probes, ReadTheAtlasOfThePlanetsSources) {
  // The tiles come from the planet's own atlas folder (QUARN_ATLAS_DIR), not a fixed "assets/atlas".
  core::TestDir d;
  // The 4 × 4 block is centred where tiles 15 and 16 meet, under the camera, with a spare tile on
  // every side for the left and right probes.
  for (std::uint32_t x = 14; x <= 17; ++x) {
    for (std::uint32_t y = 14; y <= 17; ++y) {
      const core::TileKey k{x, y, 4, 5};
      core::write_height_tile(d.path(), k, [](auto, auto) { return std::int16_t{20}; });
      core::write_biome_tile(d.path(), k, 1, 100);  // dense forest
    }
  }
  // A step of 0.2 s is longer than the 0.18 s interval, so every update takes a new sample and
  // picks up tiles that have arrived since the last one.
  ProbeApp p(0.2, d.path());
  auto& cam = p.app.world().resource_mut<camera::OrbitCam>();
  cam.lat = 0.0;
  cam.lon = 0.0;  // (0, 0, 1): face 4 at its centre
  const bool loaded = engine::testing::update_until(p.app, [&] {
    const auto& probes = p.app.world().resource<StereoProbes>();
    return probes.right.canopy > 0.9f && probes.left.canopy > 0.9f;  // both sides' tiles load apart
  });
  EXPECT_TRUE(loaded);
  EXPECT_GT(p.app.world().resource<StereoProbes>().left.canopy, 0.9f);
  const auto cell = p.app.world().resource<planet::PlanetSources>().rivers;
  EXPECT_FALSE(cell->try_get().has_value()) << "the frame never loads the river index itself";
}

}  // namespace
}  // namespace quarn::plugins::ambient_audio
