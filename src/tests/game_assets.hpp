#pragma once
// The asset tree a whole game needs, made the way the tools make it: the
// planet of seed 1 (atlas, rivers, composites) and the generated models.

#include <filesystem>

#include "quarn/modelgen/models.hpp"
#include "quarn/worldgen/planet.hpp"

namespace quarn::testing {

inline bool write_game_assets(const std::filesystem::path& assets) {
  worldgen::PlanetOptions planet;
  planet.seed = 1;
  planet.threads = 2;
  return worldgen::write_planet(assets, planet).ok() && modelgen::write_models(assets).ok();
}

}  // namespace quarn::testing
