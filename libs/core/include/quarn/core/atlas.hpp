#pragma once
// Point queries on the level-6 atlas (height, land-cover class with tree
// density, slope) through a lazily filled cache of decoded tiles. Each layer
// has its own map and lock; the lock is held while a missing tile loads, so a
// tile is decoded once even under contention. A map is emptied whole when an
// insert finds more than 8192 entries. Missing or damaged tiles read as absent
// and stay absent until their map is next emptied. Queries never fail and may
// come from any thread.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "quarn/core/cube.hpp"
#include "quarn/core/tile_format.hpp"

namespace quarn::core {

inline constexpr std::size_t kAtlasMaxEntries = 8192;

// QUARN_ATLAS_DIR when set to valid UTF-8 (an empty value included), else "assets/atlas".
std::filesystem::path atlas_dir_from_env();

template <typename Tile>
struct AtlasLayerCache {
  std::mutex mutex;
  std::unordered_map<TileKey, std::shared_ptr<const Tile>> tiles;  // nullptr: absent
};

struct Atlas {
  explicit Atlas(std::filesystem::path atlas_dir) : dir(std::move(atlas_dir)) {}
  Atlas(const Atlas&) = delete;
  Atlas& operator=(const Atlas&) = delete;

  std::filesystem::path dir;
  mutable AtlasLayerCache<HeightTile> heights;
  mutable AtlasLayerCache<BiomeTile> biomes;
};

struct BiomeSample {
  std::uint8_t biome_class = kNoDataClass;
  float tree_density = 0.0f;
  bool operator==(const BiomeSample&) const = default;
};

// Level-6 tile and in-tile index of a direction (need not be normalised).
struct AtlasSampleIndex {
  TileKey key;
  std::size_t index = 0;
};
AtlasSampleIndex atlas_sample_index(const Vec3d& d);

std::optional<float> sample_height(const Atlas& atlas, const Vec3d& d);
BiomeSample sample_biome(const Atlas& atlas, const Vec3d& d);
// Rise over run across one level-6 sample spacing; 0 when a height is missing.
float atlas_slope(const Atlas& atlas, const Vec3d& d);

// Shared tiles, for callers that read many samples of one tile.
std::shared_ptr<const HeightTile> atlas_height_tile(const Atlas& atlas, const TileKey& key);
std::shared_ptr<const BiomeTile> atlas_biome_tile(const Atlas& atlas, const TileKey& key);

}  // namespace quarn::core
