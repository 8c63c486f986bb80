// The spot check's terrain branches (water, river, slope, trees) on a small
// atlas written for the test: one level-6 tile of face 4.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "atlas_fixture.hpp"
#include "gameplay/buildings/placement_checks.hpp"
#include "planet_fixture.hpp"
#include "test_dir.hpp"

namespace quarn::game::buildings {
namespace {

constexpr std::uint8_t kFace = 4;
constexpr std::uint8_t kForest = 2;
constexpr std::uint8_t kHouse = 1;
constexpr std::uint8_t kPier = 11;

struct Land {
  std::string what;
  std::function<std::int16_t(std::uint32_t, std::uint32_t)> height;
  std::uint8_t klass;
  std::uint8_t density;
  bool river;
};

// The check with every tile it asks for loaded.
SpotCheck settled(SpotInputs in, std::uint8_t kind, const core::Vec3d& n) {
  std::vector<core::AtlasTileRequest> wanted;
  in.wanted = &wanted;
  SpotCheck got = check_spot(in, kind, n);
  for (int round = 0; got == SpotCheck::Unknown && !wanted.empty() && round < 8; ++round) {
    for (const auto& w : wanted) core::atlas_load_tile(*in.atlas, w);
    wanted.clear();
    got = check_spot(in, kind, n);
  }
  return got;
}

TEST(PlacementChecks, WaterRiverSlopeAndTreesEachRefuseASpot) {
  const core::Vec3d n = plugins::testing::at(kFace, 20.5 / 64, 20.5 / 64);
  auto flat = [](std::uint32_t, std::uint32_t) -> std::int16_t { return 100; };
  // Rising 2000 a sample both ways around the spot (column and row 32): far
  // steeper than any kind takes, whichever way the slope is measured.
  auto steep = [](std::uint32_t i, std::uint32_t j) -> std::int16_t {
    const int h = (static_cast<int>(i) - 32) * 2000 + (static_cast<int>(j) - 32) * 2000;
    return static_cast<std::int16_t>(std::clamp(h, -32000, 32000));
  };
  struct Case {
    Land land;
    SpotCheck house, pier;  // a house tests all; a pier neither water nor rivers nor trees
  };
  const Case cases[] = {
      {{"bare flat land", flat, kForest, 0, false}, SpotCheck::Ok, SpotCheck::Ok},
      {{"open water", flat, core::kWaterClass, 0, false}, SpotCheck::Water, SpotCheck::Ok},
      {{"a river through the spot", flat, kForest, 0, true}, SpotCheck::River, SpotCheck::Ok},
      {{"a steep slope", steep, kForest, 0, false}, SpotCheck::Slope, SpotCheck::Slope},
      {{"a dense forest", flat, kForest, 255, false}, SpotCheck::Tree, SpotCheck::Ok},
      {{"a dense forest on a river", flat, kForest, 255, true}, SpotCheck::River, SpotCheck::Ok},
  };
  BuildingAssets assets;
  protocol::GroundShape round;
  round.half_x = 1.5;
  assets.footprints[kHouse] = {round};
  const auto index = plugins::rivers::build_client_river_index(std::vector<core::River>{
      plugins::testing::straight_river(kFace, 20.0 / 64, 20.5 / 64, 21.0 / 64, 20.5 / 64, 20, 30.0f)});
  for (const Case& c : cases) {
    core::TestDir dir;
    core::write_height_tile(dir.path(), {20, 20, kFace, 6}, c.land.height);
    core::write_biome_tile(dir.path(), {20, 20, kFace, 6}, c.land.klass, c.land.density);
    const core::Atlas atlas(dir.path());
    SpotInputs in;
    in.atlas = &atlas;
    in.world_seed = 517194;
    in.assets = &assets;
    in.rivers = c.land.river ? &index : nullptr;
    EXPECT_EQ(settled(in, kHouse, n), c.house) << c.land.what << ": house";
    EXPECT_EQ(settled(in, kPier, n), c.pier) << c.land.what << ": pier";
  }
}

}  // namespace
}  // namespace quarn::game::buildings
