/*
 * Writes biome and height tiles, in the atlas's own encoding, into a temporary directory. A test
 * takes a uniform tile or fills one itself, and the write methods encode it and store it at the
 * path given by its layer and key.
 */
#pragma once
// A temporary atlas directory to which a test writes the few tiles it needs.

#include <gtest/gtest.h>

#include <filesystem>

#include "../../../core/tests/test_dir.hpp"
#include "quarn/core/file_io.hpp"
#include "quarn/core/tile_format.hpp"

namespace quarn::server::nav::testing {

struct TileAtlas {
  core::TestDir dir;
  // Built from `dir`, so it must stay declared after it.
  std::filesystem::path atlas = dir.path() / "atlas";

  static core::BiomeTile uniform_biome(std::uint8_t cls, std::uint8_t density) {
    core::BiomeTile t;
    t.classes.assign(core::kTileSamples, cls);
    t.tree_density.assign(core::kTileSamples, density);
    return t;
  }
  void write_biome(const core::TileKey& key, const core::BiomeTile& tile) const {
    write(core::atlas_tile_path(atlas, core::AtlasLayer::Biome, key), core::encode_biome_tile(tile).value());
  }
  void write_flat_height(const core::TileKey& key, std::int16_t metres) const {
    core::HeightTile t;
    t.samples.assign(core::kTileSamples, metres);
    write_height(key, t);
  }
  void write_height(const core::TileKey& key, const core::HeightTile& tile) const {
    write(core::atlas_tile_path(atlas, core::AtlasLayer::Height, key), core::encode_height_tile(tile, 1).value());
  }

 private:
  static void write(const std::filesystem::path& p, const std::vector<std::uint8_t>& bytes) {
    // The atlas directory itself appears only with the first tile written.
    std::filesystem::create_directories(p.parent_path());
    // A failed write marks the test as failed but does not stop it.
    EXPECT_TRUE(core::write_file_atomic(p, bytes).ok());
  }
};

}  // namespace quarn::server::nav::testing
