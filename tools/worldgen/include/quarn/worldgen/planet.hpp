#pragma once
// Writes a small but complete planet in the real asset formats: height and
// biome tiles (levels 0-3 everywhere, finer levels up to `max_level` over the
// region around the spawn point, always as complete sibling quads), the rivers
// file and one composite model per building kind. The land around the spawn
// point is habitable; nearby stand a lake, a mountain and a steep escarpment,
// with the sea farther out. Everything is a pure function of the seed.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>
#include <vector>

#include "quarn/core/composite.hpp"
#include "quarn/core/result.hpp"
#include "quarn/core/rivers.hpp"
#include "quarn/core/vec.hpp"

namespace quarn::worldgen {

inline constexpr double kSpawnLatDeg = 42.5;
inline constexpr double kSpawnLonDeg = 12.5;

struct PlanetOptions {
  std::uint64_t seed = 1;
  // Level-3 tiles whose centre lies within this angle (radians) of the spawn
  // point, and the one holding it, are refined down to max_level.
  double detail_radius = 0.25;
  std::uint8_t max_level = 6;  // 3..10
  unsigned threads = 0;        // 0: the machine's parallelism, at most 8
  // Called from the writing threads, one call at a time, each time another
  // hundredth of the tiles is written: (tiles written, tiles in all).
  std::function<void(std::size_t, std::size_t)> progress;
};

struct PlanetSummary {
  std::size_t height_tiles = 0;
  std::size_t biome_tiles = 0;
  std::size_t rivers = 0;
  std::size_t composites = 0;
};

// Places of the landmarks, for tests and tools.
struct Landmarks {
  core::Vec3d spawn, mountain, lake, cliff;
  double lake_radius = 0.0;  // radians
};
Landmarks planet_landmarks();

// Height in metres and biome of the synthetic planet at a unit direction.
struct Ground {
  std::int16_t height = 0;
  std::uint8_t biome_class = 0;
  std::uint8_t tree_density = 0;
};
Ground planet_ground(std::uint64_t seed, const core::Vec3d& d);

std::vector<core::River> planet_rivers(std::uint64_t seed);
// File stems of the building kinds, in kind order.
const std::vector<std::string_view>& building_stems();
core::CompositeDef building_composite(std::string_view stem);

// Tiles per layer that write_planet writes with these options, counted
// without listing them.
std::size_t planet_tile_count(const PlanetOptions& options);

// Space the planet takes on disk: each tile is two files, each filling at least
// one 4 KiB block (the tiles compress well below that).
inline constexpr std::uint64_t kDiskBytesPerTile = 2 * 4096;

// Writes DIR/atlas/{height,biome}/..., DIR/atlas/rivers.riv and DIR/composites/*.json.
core::Result<PlanetSummary> write_planet(const std::filesystem::path& out_dir, const PlanetOptions& options);

}  // namespace quarn::worldgen
