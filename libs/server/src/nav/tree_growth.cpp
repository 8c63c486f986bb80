// Growing the tree index tile by tile. Every row of level-6 tiles of every
// face is a job for any core; a job decodes the tiles it reads and
// evaluates the placement rule on their samples in face (u, v) order, instead
// of converting every cell to a direction and back and looking each sample up
// in a shared, locked cache. The answer is the rule's, cell for cell:
//  - a block's probe and the centres of its 16 cells all lie inside the
//    block's own level-6 sample (0.125 to 0.875 of a sample from its edges),
//    so that sample's biome and height decide the chance and the dry-land test
//    of all of them;
//  - the slope test only fails where two samples about two spacings apart
//    differ by more than 0.55 * 4886.5 = 2687.6 m; inside a face, the samples
//    it reads from a tile's cells lie in the tile and its eight neighbours, so
//    a tile whose neighbourhood rises less than that passes every test, and
//    only the others (and tiles on a face edge) evaluate the slope;
//  - the river test runs only where a river bucket lies within its reach.

#include <algorithm>
#include <array>
#include <limits>
#include <memory>
#include <unordered_map>

#include "fan_out.hpp"
#include "progress.hpp"
#include "quarn/core/atlas.hpp"
#include "quarn/core/tile_format.hpp"
#include "quarn/server/nav/grid_geometry.hpp"
#include "quarn/server/nav/tree_placement.hpp"
#include "tree_rule.hpp"

namespace quarn::server::nav {
namespace {

constexpr std::uint32_t kTilesPerEdge = 64;
// Below the rise at which the slope test can fail (0.55 * 4886.49579980971 m).
constexpr int kLevelRise = 2687;

// The tiles a job on one tile row reads: sliding along the row, the height
// tiles of the current column and the two beside it in the row and the rows
// above and below, the biome tile of the current tile, and any other tile a
// slope test reaches (across a face edge), loaded when first needed.
class TileWindow {
 public:
  TileWindow(const std::filesystem::path& dir, std::uint8_t face, std::uint32_t row)
      : dir_(dir), face_(face), row_(row) {}

  // Moves the window to tile (tx, row); tiles are visited in increasing tx.
  void move_to(std::uint32_t tx) {
    for (std::uint32_t x = tx == 0 ? 0 : tx - 1; x <= std::min(tx + 1, kTilesPerEdge - 1); ++x) {
      Column& col = columns_[x % 3];
      if (col.x == x) continue;
      col.x = x;
      for (int dy = -1; dy <= 1; ++dy) {
        const auto y = static_cast<std::int64_t>(row_) + dy;
        Heights& h = col.rows[dy + 1];
        h = {};
        if (y < 0 || y >= kTilesPerEdge) continue;
        h.tile = load({x, static_cast<std::uint32_t>(y), face_, 6});
        if (!h.tile) continue;
        const auto [lo, hi] = std::minmax_element(h.tile->samples.begin(), h.tile->samples.end());
        h.low = *lo;
        h.high = *hi;
      }
    }
    biomes_ = core::load_biome_tile(core::atlas_tile_path(dir_, core::AtlasLayer::Biome, {tx, row_, face_, 6}));
    tx_ = tx;
  }

  const core::HeightTile* heights() const { return columns_[tx_ % 3].rows[1].tile.get(); }
  const core::BiomeTile* biomes() const { return biomes_.get(); }

  // Whether every slope test of the current tile's cells passes: the tile is
  // off the face's edges and its neighbourhood rises less than kLevelRise (a
  // missing tile only ever gives a slope of 0).
  bool level() const {
    if (tx_ == 0 || row_ == 0 || tx_ + 1 == kTilesPerEdge || row_ + 1 == kTilesPerEdge) return false;
    int low = std::numeric_limits<int>::max(), high = std::numeric_limits<int>::min();
    for (const Column& col : columns_) {
      for (const Heights& h : col.rows) {
        if (!h.tile) continue;
        low = std::min(low, h.low);
        high = std::max(high, h.high);
      }
    }
    return high < low || high - low <= kLevelRise;
  }

  // The height of any level-6 sample, as sample_height would give it.
  std::optional<float> height_at(const core::AtlasSampleIndex& s) {
    const core::HeightTile* t = nullptr;
    const Column& col = columns_[s.key.x % 3];
    if (s.key.face == face_ && col.x == s.key.x && s.key.y + 1 >= row_ && s.key.y <= row_ + 1) {
      t = col.rows[s.key.y + 1 - row_].tile.get();
    } else {
      auto [it, fresh] = others_.try_emplace(s.key);
      if (fresh) it->second = load(s.key);
      t = it->second.get();
    }
    if (t == nullptr) return std::nullopt;
    return static_cast<float>(t->samples[s.index]);
  }

 private:
  struct Heights {
    std::shared_ptr<const core::HeightTile> tile;
    int low = 0;
    int high = 0;
  };
  struct Column {
    std::uint32_t x = kTilesPerEdge;  // none yet
    std::array<Heights, 3> rows;      // row - 1, row, row + 1
  };
  std::shared_ptr<const core::HeightTile> load(const core::TileKey& key) const {
    return core::load_height_tile(core::atlas_tile_path(dir_, core::AtlasLayer::Height, key));
  }
  const std::filesystem::path& dir_;
  std::uint8_t face_;
  std::uint32_t row_;
  std::uint32_t tx_ = 0;
  std::array<Column, 3> columns_;
  std::shared_ptr<const core::BiomeTile> biomes_;
  std::unordered_map<core::TileKey, std::shared_ptr<const core::HeightTile>> others_;
};

struct GrowRule {
  std::uint64_t salt;
  const VeinCells& veins;
  const RiverCellTest& rivers;
};

void grow_tile(TileWindow& window, const GrowRule& rule, std::uint8_t face, std::uint32_t tx, std::uint32_t ty,
               std::span<std::uint64_t> words) {
  window.move_to(tx);
  const core::BiomeTile* biomes = window.biomes();
  const core::HeightTile* heights = window.heights();
  if (biomes == nullptr || heights == nullptr) return;  // class 255, or no height: no trees
  const bool level = window.level();
  auto slope_at = [&window](const Vec3d& c) {
    return core::slope_from_heights(c, [&window](const core::AtlasSampleIndex& s) { return window.height_at(s); });
  };
  for (std::uint32_t sy = 0; sy < 64; ++sy) {
    for (std::uint32_t sx = 0; sx < 64; ++sx) {
      const std::size_t index = sx + 65 * sy;
      const core::BiomeSample sample{biomes->classes[index], static_cast<float>(biomes->tree_density[index]) / 100.0f};
      const auto chance = tree_chance(sample);
      if (!chance || !(static_cast<float>(heights->samples[index]) >= 1.0f)) continue;
      const std::uint32_t i0 = 4 * (64 * tx + sx), j0 = 4 * (64 * ty + sy);
      for (std::uint32_t b = 0; b < 4; ++b) {
        for (std::uint32_t a = 0; a < 4; ++a) {
          const GridCell cell{i0 + a, j0 + b, face};
          if (tree_draw(pack_cell(cell), rule.salt) > *chance || rule.veins.contains(cell)) continue;
          if (!level && slope_at(cell_centre(cell, kFineN)) > kMaxTreeSlope) continue;
          if (rule.rivers.hits(cell)) continue;
          set_bit(words, kFineN, cell.i, cell.j);
        }
      }
    }
  }
}

// Grows one tile row of a face into its words.
void grow_row(const NavContext& nav, const GrowRule& rule, std::uint8_t face, std::uint32_t ty,
              std::span<std::uint64_t> words) {
  TileWindow window(nav.atlas_dir, face, ty);
  for (std::uint32_t tx = 0; tx < kTilesPerEdge; ++tx) grow_tile(window, rule, face, tx, ty, words);
}

}  // namespace

void grow_trees(const NavContext& nav, std::uint64_t seed, std::span<const std::uint8_t> faces, core::TreeIndex& index) {
  const VeinCells veins = cells_near_veins(nav);
  const RiverCellTest rivers(nav.rivers.get());
  const GrowRule rule{tree_salt(seed), veins, rivers};
  PhaseProgress progress("indice alberi", faces.size() * kTilesPerEdge);
  // One job per tile row; the rows of a face write disjoint words.
  for_each_index("nav-trees", faces.size() * kTilesPerEdge, build_threads(), [&](std::size_t k) {
    const std::uint8_t face = faces[k / kTilesPerEdge];
    grow_row(nav, rule, face, static_cast<std::uint32_t>(k % kTilesPerEdge), index.face_words(face));
    progress.step();
  });
}

}  // namespace quarn::server::nav
