#pragma once
// Point queries on the level-6 atlas (height, land-cover class with tree
// density, slope) through a lazily filled cache of decoded tiles. Each layer
// has its own map and lock; the lock is held while a missing tile loads, so a
// tile is decoded once even under contention. A map is emptied whole when an
// insert finds more than 8192 entries. Missing or damaged tiles read as absent
// and stay absent until their map is next emptied (a damaged one is logged
// once). Queries never fail and may come from any thread.
//
// Once a thread has a tile, it reads it again without any lock: each thread
// keeps the last tiles it used (64 per layer) in a memo of its own, checked
// against the layer's generation, which advances when the map is emptied. A
// memo keeps its few tiles alive until it replaces them.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

#include "quarn/core/cube.hpp"
#include "quarn/core/tile_format.hpp"

namespace quarn::core {

inline constexpr std::size_t kAtlasMaxEntries = 8192;

// QUARN_ATLAS_DIR when set to valid UTF-8 (an empty value included), else "assets/atlas".
std::filesystem::path atlas_dir_from_env();

// Hits share the lock; a miss takes it alone and holds it while the tile loads.
template <typename Tile>
struct AtlasLayerCache {
  std::shared_mutex mutex;
  std::unordered_map<TileKey, std::shared_ptr<const Tile>> tiles;  // nullptr: absent
  std::atomic<std::uint64_t> generation{0};                         // advances when emptied
};

struct Atlas {
  explicit Atlas(std::filesystem::path atlas_dir);
  Atlas(const Atlas&) = delete;
  Atlas& operator=(const Atlas&) = delete;

  std::filesystem::path dir;
  std::uint64_t id;  // unique in the process, never reused: keys the threads' memos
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

// The slope rule over any source of level-6 heights, for callers that hold
// the tiles themselves: height_at(AtlasSampleIndex) -> std::optional<float>.
template <typename HeightAt>
float slope_from_heights(const Vec3d& d, HeightAt&& height_at) {
  constexpr double kStep = kHalfPi / 4096.0;  // one level-6 sample
  const Vec3d n = normalize_or_zero(d);
  const TangentFrame tf = tangent_frame(n);
  auto pair_diff = [&](const Vec3d& t) -> std::optional<double> {
    const std::optional<float> h1 = height_at(atlas_sample_index(normalize_or_zero(n + kStep * t)));
    if (!h1) return std::nullopt;
    const std::optional<float> h2 = height_at(atlas_sample_index(normalize_or_zero(n - kStep * t)));
    if (!h2) return std::nullopt;
    return std::fabs(static_cast<double>(*h1) - static_cast<double>(*h2));
  };
  const auto a = pair_diff(tf.t1);
  const auto b = pair_diff(tf.t2);
  if (!a || !b) return 0.0f;
  return static_cast<float>(std::max(*a, *b) / 4886.49579980971);
}

// The placement rule for water, shared by the server's site checks and the
// client's forecast: inland water (class 12), and open sea (no class, with
// the ground below sea level). A missing height never makes sea.
inline bool is_water_site(std::uint8_t biome_class, std::optional<float> height) {
  if (biome_class == kWaterClass) return true;
  return biome_class == kNoDataClass && height && *height < 0.0f;
}

// Non-blocking forms for the frame: they read only tiles the cache already
// holds (a tile that is absent on disk counts as held) and never wait for a
// lock, also not for one held while another thread loads a tile. `ready` is
// false when a tile they need is not held yet: the caller treats the answer as
// unknown and has the tile loaded elsewhere (atlas_load_tile, off the frame);
// the tiles still missing are appended to `wanted` when it is given.
template <typename T>
struct AtlasTry {
  bool ready = false;
  T value{};
};
struct AtlasTileRequest {
  AtlasLayer layer = AtlasLayer::Height;
  TileKey key;
  bool operator==(const AtlasTileRequest&) const = default;
};
AtlasTry<std::optional<float>> try_sample_height(const Atlas& atlas, const Vec3d& d,
                                                 std::vector<AtlasTileRequest>* wanted = nullptr);
AtlasTry<BiomeSample> try_sample_biome(const Atlas& atlas, const Vec3d& d,
                                       std::vector<AtlasTileRequest>* wanted = nullptr);
AtlasTry<float> try_atlas_slope(const Atlas& atlas, const Vec3d& d, std::vector<AtlasTileRequest>* wanted = nullptr);
// Loads one tile into the cache (blocking: for a background task).
void atlas_load_tile(const Atlas& atlas, const AtlasTileRequest& request);

// Shared tiles, for callers that read many samples of one tile.
std::shared_ptr<const HeightTile> atlas_height_tile(const Atlas& atlas, const TileKey& key);
std::shared_ptr<const BiomeTile> atlas_biome_tile(const Atlas& atlas, const TileKey& key);

}  // namespace quarn::core
