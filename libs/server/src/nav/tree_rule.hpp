#pragma once
// The parts of the tree placement rule shared by the index build (tile by
// tile) and the query that stands in for the index before it exists (cell by
// cell). Private to the navigation module.

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "quarn/core/atlas.hpp"
#include "quarn/core/hash.hpp"
#include "quarn/server/nav/grid.hpp"
#include "quarn/server/nav/nav_context.hpp"

namespace quarn::core {
struct RiverIndex;
}

namespace quarn::server::nav {

inline constexpr double kMinTreeDensity = 0.02;
inline constexpr float kMaxTreeChance = 0.95f;
inline constexpr float kDensityToChance = 0.6f;
inline constexpr double kMaxTreeSlope = 0.55;
inline constexpr double kRiverTreeMargin = 0.5;
inline constexpr double kVeinTreeRadius = 0.6;

inline std::uint64_t tree_salt(std::uint64_t seed) { return core::splitmix_next(seed ^ 0x77ee); }

// The per-cell draw in [0, 1).
inline double tree_draw(std::uint64_t id, std::uint64_t salt) {
  const std::uint64_t h1 = core::splitmix_next(id ^ salt);
  return core::splitmix_frac(core::splitmix_next(h1 | 1));
}

// Chance of a tree from a biome sample; none where no tree may grow.
inline std::optional<float> tree_chance(const core::BiomeSample& b) {
  if (b.tree_density <= kMinTreeDensity || b.biome_class == core::kWaterClass || b.biome_class == core::kNoDataClass)
    return std::nullopt;
  return std::min(kMaxTreeChance, b.tree_density * kDensityToChance);
}

// Fine cells whose centre fails the vein test of the tree rule, found from
// the veins' side: the same distance test as any_point_within_radius, run
// once per vein and nearby cell instead of once per candidate tree. Kept as
// 16 x 16 blocks: a bitmap of the blocks holding such cells, then for those
// blocks (sorted by id) a mask of their 256 cells.
class VeinCells {
 public:
  static constexpr std::uint32_t kBlockN = kFineN / 16;
  VeinCells();
  bool contains(const GridCell& g) const {
    if (!test_bit(blocks_[g.face], kBlockN, g.i / 16, g.j / 16)) return false;
    const std::uint64_t id = block_id(g);
    const auto it = std::lower_bound(ids_.begin(), ids_.end(), id);
    const std::size_t bit = (g.j % 16) * 16 + g.i % 16;
    return (masks_[static_cast<std::size_t>(it - ids_.begin())][bit >> 6] >> (bit & 63)) & 1u;
  }

 private:
  friend VeinCells cells_near_veins(const NavContext& nav);
  static std::uint64_t block_id(const GridCell& g) { return pack_cell({g.i / 16, g.j / 16, g.face}); }
  std::array<std::vector<std::uint64_t>, kFaces> blocks_;
  std::vector<std::uint64_t> ids_;
  std::vector<std::array<std::uint64_t, 4>> masks_;
};
VeinCells cells_near_veins(const NavContext& nav);

// The river test of the rule: no river within 0.5 units of the cell centre.
// Most cells have no river bucket within the test's reach, which this answers
// from a bitmap of the 1024-per-edge buckets (a fine cell's bucket is its
// column and row divided by 16) before any geometry.
class RiverCellTest {
 public:
  explicit RiverCellTest(const core::RiverIndex* rivers);
  bool hits(const GridCell& cell) const;

 private:
  const core::RiverIndex* rivers_;
  std::array<std::vector<std::uint64_t>, kFaces> near_;
};

}  // namespace quarn::server::nav
