#include "quarn/worldgen/output_folder.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "test_dir.hpp"

namespace quarn::worldgen {
namespace {
namespace fs = std::filesystem;

PlanetOptions small() {
  PlanetOptions o;
  o.max_level = 3;
  o.threads = 2;
  return o;
}

std::size_t entries(const fs::path& dir) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

TEST(PlanetFolder, ReplacingLeavesNoTileOfTheOldPlanet) {
  core::TestDir dir;
  const fs::path out = dir.path() / "assets";
  ASSERT_TRUE(write_planet_folder(out, small(), false).ok());
  // A tile that only the old planet had, as a finer run would leave it.
  const fs::path stale = out / "atlas" / "height" / "2" / "9" / "0_0.hgt";
  fs::create_directories(stale.parent_path());
  std::ofstream(stale) << "old";

  EXPECT_FALSE(write_planet_folder(out, small(), false).ok());
  EXPECT_TRUE(fs::exists(stale));
  auto r = write_planet_folder(out, small(), true);
  ASSERT_TRUE(r.ok()) << r.error().what();
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(out / "atlas" / "rivers.riv"));
  // No temporary folder is left beside it.
  EXPECT_EQ(entries(dir.path()), 1u);
}

TEST(PlanetFolder, AnEmptyFolderIsFilledInPlace) {
  core::TestDir dir;
  const fs::path out = dir.path() / "empty";
  fs::create_directories(out);
  auto r = write_planet_folder(out.string() + "/", small(), false);
  ASSERT_TRUE(r.ok()) << r.error().what();
  EXPECT_TRUE(fs::exists(out / "composites" / "town_hall.json"));
  EXPECT_EQ(entries(dir.path()), 1u);
}

// A folder the system cannot even look at is refused with its reason, not thrown.
TEST(PlanetFolder, AnUnusablePathIsAnError) {
  core::TestDir dir;
  auto r = write_planet_folder(dir.path() / std::string(300, 'a'), small(), false);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().what().find("--out"), std::string::npos) << r.error().what();
  EXPECT_EQ(entries(dir.path()), 0u);
}

}  // namespace
}  // namespace quarn::worldgen
