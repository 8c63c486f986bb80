#pragma once
// Atlas tile files: one zstd frame holding one compact-binary record. The
// "height" layer ("hgt") carries signed heights in metres, the "biome" layer
// ("bio") a land-cover class and a tree density (hundredths) per sample.
// A tile has 65 x 65 samples, row by row along v: sample (i, j) is element
// i + 65 j and lies at u = (x + i/64) / 2^level, v = (y + j/64) / 2^level.
// Decoders are pure and may run on any thread.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

#include "quarn/core/cube.hpp"
#include "quarn/core/result.hpp"

namespace quarn::core {

inline constexpr std::uint32_t kTileEdgeSamples = 65;
inline constexpr std::size_t kTileSamples = 4225;
// No well-formed tile comes near this once decompressed.
inline constexpr std::size_t kMaxTileBytes = 1u << 20;
// Biome class that every placement and tree rule treats as water.
inline constexpr std::uint8_t kWaterClass = 12;
// Class reported where the biome tile is missing.
inline constexpr std::uint8_t kNoDataClass = 255;

enum class AtlasLayer : std::uint8_t { Height, Biome };

struct HeightTile {
  std::int16_t low = 0;
  std::int16_t high = 0;
  std::vector<std::int16_t> samples;

  template <typename Ar>
  void serialize(Ar& ar) {
    ar(low, high, samples);
  }
};

struct BiomeTile {
  std::vector<std::uint8_t> classes;       // land-cover class per sample
  std::vector<std::uint8_t> tree_density;  // hundredths per sample

  template <typename Ar>
  void serialize(Ar& ar) {
    ar(classes, tree_density);
  }
};

// dir / layer / "{face}/{level}/{x}_{y}.{ext}".
std::filesystem::path atlas_tile_path(const std::filesystem::path& atlas_dir, AtlasLayer layer, const TileKey& key);

// Read through the asset reader; "read {path}" on a read failure. A tile whose
// lists do not hold exactly 4225 samples is refused.
Result<HeightTile> decode_height_tile(const std::filesystem::path& path);
Result<BiomeTile> decode_biome_tile(const std::filesystem::path& path);

// For readers that keep tiles: the tile, or null when the file is missing,
// unreadable or broken. A broken file (read, but no tile: truncated, random
// bytes, a decompression bomb, another sample count) is logged as a warning
// with its path and the reason, once per path in the process.
std::shared_ptr<const HeightTile> load_height_tile(const std::filesystem::path& path);
std::shared_ptr<const BiomeTile> load_biome_tile(const std::filesystem::path& path);

// The same from a file's bytes (zstd frame).
Result<HeightTile> parse_height_tile(std::span<const std::uint8_t> file_bytes);
Result<BiomeTile> parse_biome_tile(std::span<const std::uint8_t> file_bytes);

// File bytes of a tile, for the atlas maker and tests.
Result<std::vector<std::uint8_t>> encode_height_tile(const HeightTile& tile, int zstd_level = 19);
Result<std::vector<std::uint8_t>> encode_biome_tile(const BiomeTile& tile, int zstd_level = 19);

}  // namespace quarn::core
