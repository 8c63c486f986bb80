/*
 * Checks what the probe reports about the land around a point: canopy, meadow, coast and rivers,
 * from one centre sample and a ring of eight. Most tests fill the tile cache by hand from a
 * function of the face point, so probe_world_context reads known ground without touching the disk.
 * A recording loader stands in for the background loads and shows which tiles were asked for. The
 * last test goes through real atlas files instead.
 */
#include "world/planet/surroundings_probe.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "atlas_fixture.hpp"
#include "planet_fixture.hpp"
#include "test_dir.hpp"

namespace quarn::plugins::planet {
namespace {

using Ground = std::function<ProbeSample(double u, double v)>;

// Loads the level-5 tiles of face 4 around (u, v) = (0.5, 0.5) from a function of the face point.
ProbeTileCache preloaded(const Ground& ground) {
  // Face point 0.5 is the corner where tiles 15 and 16 meet at level 5 (16 / 32), so these four
  // tiles surround it.
  ProbeTileCache cache;
  for (std::uint32_t ty = 15; ty <= 16; ++ty) {
    for (std::uint32_t tx = 15; tx <= 16; ++tx) {
      ProbeTile t;
      for (int j = 0; j < 65; ++j) {
        for (int i = 0; i < 65; ++i) {
          // Edge samples are shared: column 64 of tile 15 and column 0 of tile 16 both give u =
          // 0.5, so the ground is continuous across tiles.
          const ProbeSample s = ground((tx + i / 64.0) / 32.0, (ty + j / 64.0) / 32.0);
          t.heights.push_back(static_cast<std::int16_t>(s.height));
          t.classes.push_back(s.klass);
          t.values.push_back(s.value);
        }
      }
      cache.loaded[{tx, ty, 4, 5}] = {std::make_shared<const ProbeTile>(std::move(t)), 0};
    }
  }
  return cache;
}

// Records the tiles asked for and hands back an empty load, so nothing ever arrives. The callback
// holds a pointer to this object, which must outlive it.
struct Loads {
  std::vector<core::TileKey> started;
  StartProbeLoad start() {
    return [this](const core::TileKey& k) {
      started.push_back(k);
      return ProbeLoad();
    };
  }
};

const core::Vec3d kCentre(0, 0, 1);  // face 4 at (0.5, 0.5): the ring's east side lies at larger u

TEST(SurroundingsProbe, MissingTilesReadZeroAndLoadOnce) {
  ProbeTileCache cache;
  Loads loads;
  const ProbeReading r = probe_world_context(kCentre, cache, loads.start(), nullptr);
  EXPECT_EQ(r.canopy + r.meadow + r.coast + r.river + r.big_river, 0.0f);
  EXPECT_EQ(loads.started.size(), 4u) << "the nine samples fall on four tiles at a corner";
  EXPECT_EQ(cache.pending.size(), 4u);
  // The first call left its four tiles in pending, and that entry is what keeps the second call
  // from starting them again.
  probe_world_context(kCentre, cache, loads.start(), nullptr);
  EXPECT_EQ(loads.started.size(), 4u) << "a tile is asked for once while it loads";
}

TEST(SurroundingsProbe, Coast) {
  struct Case {
    const char* what;
    ProbeSample centre, east;
    float coast;
  };
  // Three of the eight ring points see water, hence 3/8. With 10 m the strength is 0.35 + 0.65 *
  // 0.917 = 0.946, so the coast reads 0.355; the lake case uses 5 m and gives 0.365.
  const float three_of_eight = (0.35f + 0.65f * (1.0f - 10.0f / 120.0f)) * 3.0f / 8.0f;
  for (const Case& c : {
           Case{"land at 10 m, sea 200 m deep on three ring points", {10, 1, 0}, {-200, 255, 0}, three_of_eight},
           Case{"no biome at the centre", {10, 255, 0}, {-200, 255, 0}, 0.0f},
           Case{"sea everywhere", {-50, 255, 0}, {-200, 255, 0}, 0.0f},
           Case{"a lake shore", {10, 1, 0}, {5, 12, 0}, (0.35f + 0.65f * (1.0f - 5.0f / 120.0f)) * 3.0f / 8.0f},
       }) {
    // The limit lies just east of the centre, so the centre and the ring's north and south points
    // stay on the centre's ground while the three eastern points get the other.
    ProbeTileCache cache = preloaded([&](double u, double) { return u > 0.502 ? c.east : c.centre; });
    Loads loads;
    EXPECT_NEAR(probe_world_context(kCentre, cache, loads.start(), nullptr).coast, c.coast, 1e-5f) << c.what;
    EXPECT_TRUE(loads.started.empty());
  }
}

// Setting one side to class 0 isolates the other: the centre counts in full, the whole ring at
// most 0.85. Class 7 around the centre therefore gives a meadow of 0.85 * 0.85 = 0.7225, and a
// value of 200 lifts the ring's canopy no higher than 0.85.
TEST(SurroundingsProbe, CanopyAndMeadow) {
  struct Case {
    ProbeSample centre, ring;
    float canopy, meadow;
  };
  for (const Case& c :
       {Case{{5, 6, 0}, {5, 0, 0}, 0.18f, 1.0f}, Case{{5, 3, 100}, {5, 0, 0}, 1.0f, 0.45f},
        Case{{5, 0, 0}, {5, 7, 0}, 0.85f * 0.18f, 0.7225f}, Case{{5, 0, 0}, {5, 2, 200}, 0.85f, 0.2125f}}) {
    // Samples are 1/2048 apart at level 5, so the disc of 0.0015 is about three samples wide on
    // each side: enough to cover the centre reading without reaching the ring.
    ProbeTileCache cache =
        preloaded([&](double u, double v) { return std::hypot(u - 0.5, v - 0.5) < 0.0015 ? c.centre : c.ring; });
    Loads loads;
    const ProbeReading r = probe_world_context(kCentre, cache, loads.start(), nullptr);
    EXPECT_NEAR(r.canopy, c.canopy, 1e-6f);
    EXPECT_NEAR(r.meadow, c.meadow, 1e-6f);
  }
}

TEST(SurroundingsProbe, RiversAndBigRivers) {
  const double r = core::PLANET_RADIUS;
  // A river 240 units east of the centre, along the north-south line.
  auto river_at = [&](double x, float width, std::uint8_t order) {
    // The z coordinate is solved from x² + y² + z² = r², with y² = 2500, so both ends lie on the
    // sphere.
    core::River rv = testing::river_through(
        {{x, -50, std::sqrt(r * r - x * x - 2500)}, {x, 50, std::sqrt(r * r - x * x - 2500)}}, width);
    rv.order = order;
    return rv;
  };
  struct Case {
    std::vector<core::River> rivers;
    float river, big;
  };
  const float quarter = 0.25f;
  // A river is big from width 45 or from order 6; the first three cases sit on either side of both
  // limits. Where both kinds are seen, the big one damps the small: 0.25 * (1 - 0.85 * 0.25) =
  // 0.197. At 500 units the river is out of reach.
  for (const Case& c : {
           Case{{river_at(240, 44.9f, 5)}, quarter, 0.0f},
           Case{{river_at(240, 45.0f, 5)}, 0.0f, quarter},
           Case{{river_at(240, 10.0f, 6)}, 0.0f, quarter},
           Case{{river_at(240, 10.0f, 1), river_at(-240, 80.0f, 1)}, quarter * (1.0f - 0.85f * quarter), quarter},
           Case{{river_at(500, 10.0f, 1)}, 0.0f, 0.0f},
       }) {
    const auto index = rivers::build_client_river_index(c.rivers);
    ProbeTileCache cache = preloaded([](double, double) { return ProbeSample{5, 1, 0}; });
    Loads loads;
    const ProbeReading got = probe_world_context(kCentre, cache, loads.start(), &index);
    EXPECT_NEAR(got.river, c.river, 2e-4f);
    EXPECT_NEAR(got.big_river, c.big, 2e-4f);
  }
}

TEST(SurroundingsProbe, TilesFromTheAtlasAndTheFaceEdge) {
  core::TestDir dir;
  const core::TileKey key{31, 7, 4, 5};
  // The height encodes its own position, so a wrong row or column shows in the value: column 64 of
  // row 32 reads 64 + 3200 = 3264.
  core::write_height_tile(dir.path(), key,
                          [](std::uint32_t i, std::uint32_t j) { return static_cast<std::int16_t>(i + 100 * j); });
  core::write_biome_tile(dir.path(), key, 9, 33);
  ProbeTileCache cache;
  auto tile = load_probe_tile(dir.path(), key);
  ASSERT_TRUE(tile);
  EXPECT_FALSE(load_probe_tile(dir.path(), {30, 7, 4, 5})) << "no file";
  cache.loaded[key] = {std::make_shared<const ProbeTile>(std::move(*tile)), 0};
  Loads loads;
  // u = 1 exactly: tile 31, column 64.
  const ProbeSample s =
      sample_probe_tile(*core::face_uv_to_dir(4, 1.0, (7 + 32.0 / 64.0) / 32.0), cache, loads.start());
  EXPECT_EQ(s.height, 64.0f + 100.0f * 32.0f);
  EXPECT_EQ(s.klass, 9);
  EXPECT_EQ(s.value, 33);
}

}  // namespace
}  // namespace quarn::plugins::planet
