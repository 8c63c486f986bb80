#pragma once
// The planet's small resources and the graphics tables it follows.
//
// PlanetConfig holds the level-of-detail parameters and the build parameters
// copied into every chunk build; the graphics sync sets the level-of-detail
// ones from the terrain setting (and keeps the foliage level in step with
// its setting), the console tuning exaggeration, river and tree scales.
// LayerToggles says which layers are shown (QUARN_HIDE hides some at start).

#include <cstdint>
#include <string_view>

namespace quarn::plugins::planet {

struct PlanetConfig {
  double lod_factor = 4.0;
  // The foliage level in force (the graphics setting, copied by the graphics sync).
  std::uint8_t foliage = 2;
  float exaggeration = 7.0f;
  float river_scale = 40.0f;
  float tree_scale = 1.0f;
  std::uint8_t max_level = 10;
  std::uint8_t min_level = 0;
};

struct LayerToggles {
  bool water = true;
  bool terrain = true;
  bool river = true;
  bool trees = true;

  // Each flag is off when `hidden` contains its word (case-sensitive substring).
  static LayerToggles from_hidden(std::string_view hidden);
  // From QUARN_HIDE (unset or not text: every layer shown).
  static LayerToggles from_env();
};

struct DebugStats {
  std::uint32_t visible = 0;  // tiles drawn this frame
  std::uint32_t cached = 0;   // entries of the chunk store
  std::uint32_t loading = 0;  // entries still being built
};

// Row min(level, 4) of the terrain setting's table.
struct TerrainLevel {
  double lod_factor;
  std::uint8_t max_level;
  std::uint8_t min_level;
};
TerrainLevel terrain_level(std::uint8_t terrain_setting);

// Row min(level, 4) of the foliage setting's table.
struct FoliageLevel {
  std::string_view name;
  float range;           // tree placement distance, planet units
  std::uint64_t budget;  // most trees of one chunk
  float far_distance;    // beyond it a tree shows its far model
};
FoliageLevel foliage_level(std::uint8_t foliage_setting);

// The console's tuning ranges; NaN takes the lower bound.
float clamp_exaggeration(float x);
float clamp_river_scale(float x);
float clamp_tree_scale(float x);

}  // namespace quarn::plugins::planet
