#pragma once
// The navigation build and path search as they stood before the build became
// tile-wise and the search flat (commit 7855c4d), kept only so that the
// benchmarks can compare today's code with them in the same run. Nothing in
// the product calls this. Results are the same as today's (the benchmarks
// check the bytes); only time and memory differ.

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

#include "quarn/core/cube.hpp"
#include "quarn/core/tile_format.hpp"
#include "quarn/server/nav/grid.hpp"
#include "quarn/server/nav/nav_context.hpp"
#include "quarn/server/nav/path_search.hpp"

namespace quarn::bench::baseline {

// The cell of a direction through the arctangent, as every look-up did.
std::uint64_t cell_id_atan(const core::Vec3d& d, std::uint32_t n);

// Level-6 tile caches behind a reader-writer lock per layer, entered for every sample.
struct OldAtlas {
  explicit OldAtlas(std::filesystem::path d) : dir(std::move(d)) {}
  std::filesystem::path dir;
  mutable std::shared_mutex height_mutex, biome_mutex;
  mutable std::unordered_map<core::TileKey, std::shared_ptr<const core::HeightTile>> heights;
  mutable std::unordered_map<core::TileKey, std::shared_ptr<const core::BiomeTile>> biomes;
};
std::optional<float> old_sample_height(const OldAtlas& atlas, const core::Vec3d& d);
float old_atlas_slope(const OldAtlas& atlas, const core::Vec3d& d);

// Six faces of 0x400000 words, all of them resident from the start.
struct OldTreeIndex {
  std::array<std::vector<std::uint64_t>, 6> faces;
  OldTreeIndex() {
    for (auto& f : faces) f.assign(0x400000, 0);
  }
};

struct OldProducts {
  std::shared_ptr<const server::nav::FineBitmap> fine;
  std::shared_ptr<const server::nav::CoarseGrid> coarse;
  std::shared_ptr<const OldTreeIndex> trees;
};

// River proximity as the "nav-rivers" thread computed it.
server::nav::CellSet old_river_proximity_cells(const core::RiverIndex& rivers);
// nav_build_thread of then: the fine bitmap, the coarse grid and the tree
// index, each loaded from or stored to the disk cache ("nav_fine",
// "tree_index") the way it was done then (whole payloads in memory). `nav`
// must hold the rivers and vein points.
OldProducts old_nav_build(const server::nav::NavContext& nav, std::uint64_t seed);
// One face of the tree index, as grow_tree_face did it.
void old_grow_tree_face(const server::nav::NavContext& nav, std::uint64_t seed, std::uint8_t face,
                        std::vector<std::uint64_t>& words);

// find_path of then: node-based hash maps and neighbours found through directions.
std::optional<server::nav::Path> old_find_path(const server::nav::NavContext& nav, const core::Vec3d& start,
                                               const core::Vec3d& goal);

}  // namespace quarn::bench::baseline
