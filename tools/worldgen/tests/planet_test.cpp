/*
 * Checks the planet generator by writing one small world to a temporary directory and reading it
 * back with the core library's own decoders and samplers. The suite fixture generates that world
 * once, and its tests share the directory, the returned summary, the predicted tile count and the
 * recorded progress calls through static members, so a test must not alter the files under that
 * directory. Later tests compare the tiles, terrain, rivers, composites and veins on disk with the
 * summary and with fixed limits. The plain tests at the end need no shared world: one forces a
 * write failure, the other checks repeatability.
 */
#include "quarn/worldgen/planet.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>

#include "env_guard.hpp"
#include "test_dir.hpp"
#include "quarn/core/atlas.hpp"
#include "quarn/core/composite.hpp"
#include "quarn/core/cube.hpp"
#include "quarn/core/rivers.hpp"
#include "quarn/core/tile_format.hpp"
#include "quarn/core/veins.hpp"

namespace quarn::worldgen {
namespace {
namespace fs = std::filesystem;
using namespace quarn::core;

// One small planet for the whole suite.
class SyntheticPlanet : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TestDir();
    PlanetOptions o;
    o.seed = 11;
    o.detail_radius = 0.15;
    // Must exist before write_planet runs, because the progress callback appends to it. The
    // callback captures nothing, since progress_ is static.
    progress_ = new std::vector<std::pair<std::size_t, std::size_t>>();
    o.progress = [](std::size_t done, std::size_t total) { progress_->emplace_back(done, total); };
    // Taken before anything is written, so it is a prediction from the options alone and can be
    // compared with the real total later.
    counted_ = planet_tile_count(o);
    auto r = write_planet(dir_->path(), o);
    ASSERT_TRUE(r.ok()) << r.error().what();
    summary_ = *r;
  }
  static void TearDownTestSuite() {
    delete dir_;
    delete progress_;
  }
  static fs::path atlas() { return dir_->path() / "atlas"; }

  static TestDir* dir_;
  static PlanetSummary summary_;
  static std::vector<std::pair<std::size_t, std::size_t>>* progress_;
  static std::size_t counted_;
};
TestDir* SyntheticPlanet::dir_ = nullptr;
PlanetSummary SyntheticPlanet::summary_;
std::vector<std::pair<std::size_t, std::size_t>>* SyntheticPlanet::progress_ = nullptr;
std::size_t SyntheticPlanet::counted_ = 0;

// Expects a path relative to the layer folder: 2/3/5_1.ext gives face 2, level 3, x 5, y 1. A
// component that does not start with a number makes std::stoi or std::stoul throw, so the result
// is never empty and the caller dereferences it unchecked.
std::optional<TileKey> key_of(const fs::path& rel) {
  // {face}/{level}/{x}_{y}.ext
  auto it = rel.begin();
  const int face = std::stoi((it++)->string());
  const int level = std::stoi((it++)->string());
  const std::string stem = it->stem().string();
  const auto us = stem.find('_');
  return TileKey{static_cast<std::uint32_t>(std::stoul(stem.substr(0, us))),
                 static_cast<std::uint32_t>(std::stoul(stem.substr(us + 1))), static_cast<std::uint8_t>(face),
                 static_cast<std::uint8_t>(level)};
}

TEST_F(SyntheticPlanet, EveryTileDecodesInCompleteSiblingQuads) {
  for (const auto* layer : {"height", "biome"}) {
    std::set<std::tuple<int, int, std::uint32_t, std::uint32_t>> have;
    std::size_t n = 0;
    for (const auto& e : fs::recursive_directory_iterator(atlas() / layer)) {
      if (!e.is_regular_file()) continue;
      const TileKey k = *key_of(fs::relative(e.path(), atlas() / layer));
      have.insert({k.face, k.level, k.x, k.y});
      ++n;
      if (std::string(layer) == "height") {
        ASSERT_TRUE(decode_height_tile(e.path()).ok()) << e.path();
      } else {
        ASSERT_TRUE(decode_biome_tile(e.path()).ok()) << e.path();
      }
    }
    // Both layers are held to the height count, so the biome layer must have exactly as many
    // files.
    EXPECT_EQ(n, summary_.height_tiles);
    for (const auto& [face, level, x, y] : have) {
      if (level == 0) continue;
      // Clearing the low bit finds the quad's first corner, and s supplies the low bits of x and
      // y. For x 5, y 2 this looks up (4,2), (5,2), (4,3) and (5,3), then the parent (2,1) one
      // level up. Level 0 is skipped because it has no parent.
      for (std::uint32_t s = 0; s < 4; ++s)
        EXPECT_TRUE(have.contains({face, level, (x & ~1u) | (s & 1), (y & ~1u) | (s >> 1)})) << face << level << x << y;
      EXPECT_TRUE(have.contains({face, level - 1, x / 2, y / 2}));
    }
    // Levels 0 to 3 must cover the whole planet: 6, 24, 96 and 384 tiles. Deeper levels may be
    // partial, so only their quads and parents are checked.
    for (int level = 0; level <= 3; ++level) {
      std::size_t count = 0;
      for (const auto& t : have) count += std::get<1>(t) == level;
      EXPECT_EQ(count, 6u << (2 * level)) << level;
    }
  }
}

TEST_F(SyntheticPlanet, TileCountAndProgressMatchWhatIsWritten) {
  EXPECT_EQ(counted_, summary_.height_tiles);
  // One report per hundredth at most, rising, ending with every tile.
  ASSERT_FALSE(progress_->empty());
  EXPECT_LE(progress_->size(), 100u);
  for (std::size_t i = 1; i < progress_->size(); ++i) EXPECT_LT((*progress_)[i - 1].first, (*progress_)[i].first);
  EXPECT_EQ(progress_->back(), std::make_pair(summary_.height_tiles, summary_.height_tiles));
}

TEST_F(SyntheticPlanet, SpawnIsHabitableNearLandmarks) {
  const Atlas a(atlas());
  const Landmarks lm = planet_landmarks();
  // Samples 13 points around the spawn, from 0 to 6.0 in steps of 0.5, so the neighbourhood has to
  // be habitable and not just the one spot.
  for (double bearing = 0; bearing < 6.28; bearing += 0.5) {
    const Vec3d p = normalize_or_zero(lm.spawn + 0.003 * Vec3d{std::cos(bearing), 0, std::sin(bearing)});
    ASSERT_TRUE(sample_height(a, p).has_value());
    EXPECT_GE(*sample_height(a, p), 15.0f);
    EXPECT_LT(*sample_height(a, p), 900.0f);
    EXPECT_NE(sample_biome(a, p).biome_class, kWaterClass);
    EXPECT_LT(atlas_slope(a, p), 0.05f);
  }
  EXPECT_EQ(sample_biome(a, lm.lake).biome_class, kWaterClass);
  // Together with the water class above, a positive height means a lake above level zero. The
  // fallback of -1 turns a missing sample into a failure.
  EXPECT_GT(sample_height(a, lm.lake).value_or(-1), 0.0f);
  EXPECT_GT(sample_height(a, lm.mountain).value_or(-1), 1800.0f);
  float steepest = 0;
  // Takes the steepest of a short line of samples across the cliff, so the test does not depend on
  // the landmark hitting the steepest point exactly.
  for (double t = -0.002; t <= 0.002; t += 0.0001) steepest = std::max(steepest, atlas_slope(a, normalize_or_zero(lm.cliff + Vec3d(t, t * 0.5, 0))));
  EXPECT_GT(steepest, 0.55f);
  // The sea lies beyond the home continent.
  std::size_t sea = 0;
  // Asks the generator directly instead of the atlas, so the literal 11 must stay equal to the
  // seed set in SetUpTestSuite.
  for (const Vec3d& p : disc_sample_points(lm.spawn, 0.6 * PLANET_RADIUS)) sea += planet_ground(11, p).biome_class == kWaterClass;
  EXPECT_GT(sea, 5u);
}

TEST_F(SyntheticPlanet, RiversCoverTheCasesTheReadersHandle) {
  auto rivers = decode_rivers(atlas() / "rivers.riv");
  ASSERT_TRUE(rivers.ok()) << rivers.error().what();
  ASSERT_EQ(rivers->size(), summary_.rivers);
  // The flags build up over all rivers, so different rivers may supply different cases. A river
  // crosses when its points fall on more than one cube face.
  bool wide = false, crosses = false, marks = false, narrow = false;
  for (const River& r : *rivers) {
    for (float w : r.widths) wide = wide || w >= 500;
    narrow = narrow || r.width < 4;
    marks = marks || !r.marks.empty();
    std::set<int> faces;
    for (const auto& [lat, lon] : r.points) faces.insert(dir_to_face_uv(lat_lon_to_dir(lat, lon)).face);
    crosses = crosses || faces.size() > 1;
  }
  EXPECT_TRUE(wide && crosses && marks && narrow);
  const auto cells = rasterize_rivers(atlas());
  ASSERT_TRUE(cells.has_value());
  EXPECT_FALSE(cells->fine.empty());
  const RiverIndex index = build_river_index(*rivers);
  // Needs the first river to have at least 51 points. Its own point must register as a hit, while
  // the spawn must stay clear of rivers.
  const auto& [lat, lon] = rivers->front().points[50];
  EXPECT_TRUE(river_hit_at(index, lat_lon_to_dir(lat, lon), 0.5, 40, 0));
  EXPECT_FALSE(river_hit_at(index, planet_landmarks().spawn, 0.5, 40, 0));
}

TEST_F(SyntheticPlanet, CompositesLoadForEveryBuildingKind) {
  // Pins the number of building kinds, so adding or removing one means updating this value.
  ASSERT_EQ(building_stems().size(), 12u);
  for (std::string_view stem : building_stems()) {
    auto def = parse_composite(dir_->path() / "composites" / fmt::format("{}.json", stem));
    ASSERT_TRUE(def.ok()) << stem << ": " << def.error().what();
    bool collider = false, ground = false;
    for (const PartDef& p : def->parts) {
      collider = collider || std::holds_alternative<ColliderPart>(p.kind);
      ground = ground || std::holds_alternative<GroundPart>(p.kind);
    }
    EXPECT_TRUE(collider && ground) << stem;
  }
}

TEST_F(SyntheticPlanet, VeinsAreGeneratedOnceThenServedFromCache) {
  EnvGuard env;
  TestDir cache;
  env.set("QUARN_CACHE_DIR", cache.path().string());
  env.unset("QUARN_NO_CACHE");
  const WorldVeins first = load_or_generate_veins(5, atlas());
  EXPECT_FALSE(first.from_cache);
  EXPECT_FALSE(first.veins.empty());
  const WorldVeins second = load_or_generate_veins(5, atlas());
  EXPECT_TRUE(second.from_cache);
  // Compares the encoded forms, which covers the whole list in one check.
  EXPECT_EQ(encode_veins(second.veins), encode_veins(first.veins));
}

TEST_F(SyntheticPlanet, ZstdToolAcceptsEveryFile) {
  if (std::system("command -v zstd >/dev/null 2>&1") != 0) GTEST_SKIP() << "zstd not installed";
  // Tests every regular file under the atlas, so any file stored there without zstd compression
  // would fail this. The null-separated names keep paths with spaces intact, and xargs returns
  // nonzero if any zstd run fails.
  const std::string cmd = "find '" + atlas().string() + "' -type f -print0 | xargs -0 zstd -q -t";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
}

// A plain file occupies the atlas path, so the folder cannot be created even when the tests run as
// root, which permission bits would not ensure.
TEST(WritePlanet, UnwritableAtlasSaysWhyAndWhere) {
  TestDir dir;
  { std::ofstream(dir.path() / "atlas") << "a file where the atlas folder goes"; }
  PlanetOptions o;
  o.max_level = 3;
  o.threads = 2;
  EXPECT_EQ(planet_tile_count(o), 510u);  // levels 0-3 of six faces
  auto r = write_planet(dir.path(), o);
  ASSERT_FALSE(r);
  const std::string what = r.error().what();
  // The first text names the step that failed and the second the cause. Both are matched literally
  // in Italian, so rewording either message breaks the test.
  EXPECT_NE(what.find("scrittura delle mattonelle"), std::string::npos) << what;
  EXPECT_NE(what.find("impossibile creare la cartella"), std::string::npos) << what;
}

TEST(PlanetGround, SameSeedSameGround) {
  const Vec3d p = normalize_or_zero(Vec3d{0.3, 0.6, 0.7});
  EXPECT_EQ(planet_ground(3, p).height, planet_ground(3, p).height);
  // Only the encoded sizes are compared here, so this does not prove that the river contents
  // match.
  EXPECT_EQ(encode_rivers(planet_rivers(3))->size(), encode_rivers(planet_rivers(3))->size());
}

}  // namespace
}  // namespace quarn::worldgen
