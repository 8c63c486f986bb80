/*
 * Decides whether a fine cell is walkable from the source data, without the prepared bitmap. Water
 * samples, rivers and veins are tried in turn and the first hit blocks the cell. Data that is not
 * there yet blocks nothing, so an answer can change while the context is still loading.
 */
#include <stdexcept>

#include "nav_constants.hpp"
#include "quarn/core/atlas.hpp"
#include "quarn/core/rivers.hpp"
#include "quarn/core/tile_format.hpp"
#include "quarn/server/nav/grid_geometry.hpp"
#include "quarn/server/nav/walkability.hpp"
#include "direct_rule.hpp"

namespace quarn::server::nav {

std::shared_ptr<const core::BiomeTile> nav_biome_tile(const NavContext& nav, const core::TileKey& key) {
  return nav.atlas ? core::atlas_biome_tile(*nav.atlas, key) : nullptr;
}

std::uint8_t biome_class_at(const core::BiomeTile& tile, std::size_t index) {
  // The decoder refuses tiles of any other size than 65 x 65, so this holds.
  if (index >= tile.classes.size() || index >= tile.tree_density.size())
    throw std::out_of_range("nav: campione oltre la tessera del bioma");
  return tile.classes[index];
}

bool cell_walkable_direct(const NavContext& nav, const GridCell& cell) {
  // A tile covers 256 cells a side and a sample covers 4: cell.i 1000 falls in tile 3, sample 58.
  // Rows are 65 samples long, hence the stride, though only the first 64 are used here.
  const core::TileKey key{cell.i / 256, cell.j / 256, cell.face, 6};
  if (const auto tile = nav_biome_tile(nav, key)) {
    const std::size_t index = (cell.i / 4) % 64 + ((cell.j / 4) % 64) * 65;
    if (biome_class_at(*tile, index) == core::kWaterClass) return false;
  }
  const Vec3d c = cell_centre(cell, kFineN);
  // The set of cells near rivers spares most cells the exact river test. Its keys are fine indices
  // divided by 8, as river_proximity_cells writes them.
  const CellSet* near = nav.river_near.get();
  const core::RiverIndex* rivers = nav.rivers.get();
  if (near != nullptr && rivers != nullptr && !near->empty() &&
      near->contains(pack_cell({cell.i / 8, cell.j / 8, cell.face})) &&
      core::river_hit_at(*rivers, c, kRiverMargin, core::kRiverScale, 1.0)) {
    return false;
  }
  if (!nav.vein_points.is_set()) return true;
  return !vein_within(nav, c, kVeinBlockRadius);
}

}  // namespace quarn::server::nav
