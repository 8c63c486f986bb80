/*
 * Builds a height or biome tile in memory, encodes it and writes it where an atlas rooted at the
 * given directory looks up that key.
 */
#pragma once
// Writes small atlas tiles for tests.

#include <functional>

#include "quarn/core/file_io.hpp"
#include "quarn/core/tile_format.hpp"

namespace quarn::core {

inline void write_height_tile(const std::filesystem::path& atlas, const TileKey& key,
                              const std::function<std::int16_t(std::uint32_t, std::uint32_t)>& h) {
  HeightTile t;
  // Columns run fastest, so h(i, j) lands at index j * kTileEdgeSamples + i.
  for (std::uint32_t j = 0; j < kTileEdgeSamples; ++j)
    for (std::uint32_t i = 0; i < kTileEdgeSamples; ++i) t.samples.push_back(h(i, j));
  auto bytes = encode_height_tile(t, 1);
  (void)write_file_atomic(atlas_tile_path(atlas, AtlasLayer::Height, key), *bytes);
}

inline void write_biome_tile(const std::filesystem::path& atlas, const TileKey& key, std::uint8_t klass,
                             std::uint8_t density) {
  BiomeTile t;
  t.classes.assign(kTileSamples, klass);
  // Stored as a percentage: 45 reads back as 0.45.
  t.tree_density.assign(kTileSamples, density);
  auto bytes = encode_biome_tile(t, 1);
  (void)write_file_atomic(atlas_tile_path(atlas, AtlasLayer::Biome, key), *bytes);
}

}  // namespace quarn::core
