#pragma once
// A synthetic planet atlas for the navigation benchmarks: every level-6 biome
// and height tile of the six faces (noise continents, about 40 % water),
// rivers, and vein points on land.

#include <cstdint>
#include <filesystem>
#include <vector>

#include "quarn/core/vec.hpp"

namespace quarn::bench {

struct SyntheticPlanet {
  std::filesystem::path atlas_dir;
  std::vector<core::Vec3d> veins;
};

// Writes the atlas under `root` (reused when already there).
SyntheticPlanet make_synthetic_planet(const std::filesystem::path& root, std::uint64_t seed);

}  // namespace quarn::bench
