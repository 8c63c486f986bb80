#pragma once
// Conditioned atlas tiles, the source of every chunk grid. Before a tile
// serves chunks its samples are conditioned once: borders come from the
// neighbouring tiles, inland water that only traces a river becomes land, the
// sea floor and flat land are smoothed, lakes are levelled and the land around
// inland water is shaped toward its surface.
//
// SourceTileCache is shared by all chunk builds; its lock is held only for the
// look-up and the insert, never while files load. A tile that cannot be built
// is not cached, so the next request tries again.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "world/rivers/river_index.hpp"
#include "quarn/core/tile_format.hpp"

namespace quarn::plugins::planet {

inline constexpr std::uint8_t kInlandWater = 12;
inline constexpr std::uint8_t kRiverTrace = 8;
inline constexpr std::uint8_t kNoBiome = 255;

struct SourceTile {
  std::vector<float> heights;           // 4225, metres, conditioned
  std::vector<std::uint8_t> classes;    // after the river rule
  std::vector<std::uint8_t> values;     // the biome tile's second layer
  std::vector<float> levelled_heights;  // inland water at the lowest level of its region
  std::vector<float> water_levels;      // surface of the nearest water; +inf without water
  float relief = 0.0f;                  // second header value minus the first
};

// A sample of class 12, or of class 255 below sea level.
inline bool is_water_sample(std::uint8_t klass, float height) {
  return klass == kInlandWater || (klass == kNoBiome && height < 0.0f);
}

struct TileLayers {
  core::HeightTile height;
  core::BiomeTile biome;
};

// Both layers of a tile from atlas_dir, or nothing when either cannot be read.
std::optional<TileLayers> load_tile_layers(const std::filesystem::path& atlas_dir, const core::TileKey& key);

using LayerLoader = std::function<std::optional<TileLayers>(const core::TileKey&)>;

// Conditions the tile `key`; nothing when its own layers cannot be loaded.
// `rivers` may be null (no river rule).
std::optional<SourceTile> build_source_tile(const core::TileKey& key, const LayerLoader& load,
                                            const rivers::ClientRiverIndex* rivers);

class SourceTileCache {
 public:
  // Inserting into a cache of more than this many entries empties it first.
  static constexpr std::size_t kMaxEntries = 384;

  std::shared_ptr<const SourceTile> find(const core::TileKey& key) const;
  // Replaces any entry another build inserted meanwhile; returns the new entry.
  std::shared_ptr<const SourceTile> insert(const core::TileKey& key, SourceTile tile);
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::unordered_map<core::TileKey, std::shared_ptr<const SourceTile>> tiles_;
};

// Look-up or build: the cached tile, else a new one built outside the lock.
std::shared_ptr<const SourceTile> source_tile(SourceTileCache& cache, const core::TileKey& key, const LayerLoader& load,
                                              const rivers::ClientRiverIndex* rivers);

}  // namespace quarn::plugins::planet
