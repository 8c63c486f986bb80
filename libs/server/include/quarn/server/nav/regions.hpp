#pragma once
// Connected regions of the walkable fine cells: two cells in different
// regions have no walkable path between them, so a path search toward a goal
// outside the start's region can be answered at once instead of exploring
// everything the start can reach.
//
// The regions follow the path search's own moves: inside a face a cell
// reaches its four side neighbours (a diagonal step is only allowed where both
// side cells are walkable, so it adds nothing), and across a face edge any of
// its eight neighbour steps. They are kept per coarse cell (32 x 32 fine
// cells): each coarse cell's walkable cells form a few local components,
// labelled in row order, and a region joins local components across coarse
// cells, into the components of a tile of 16 x 16 coarse cells, and a region
// joins tile components across tile edges. A region index is built from one
// fine bitmap and one state of the blocked cells (its version); once the
// blocked cells change, the next search that asks updates it: the tiles the
// change touched are rebuilt and the tiles' components joined again, which
// takes about a millisecond where a build of the whole planet takes hundreds
// (FineRegions are immutable, so searches in flight keep theirs).

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "quarn/server/nav/grid.hpp"
#include "quarn/server/nav/nav_context.hpp"
#include "quarn/server/nav/walkability.hpp"

namespace quarn::server::nav {

// The local components of one coarse cell: its walkable fine cells joined by
// side steps, numbered in order of their first cell (rows from j = 0, columns
// from i = 0 within a row).
class BlockComponents {
 public:
  // rows[y] bit x set = fine cell (x, y) of the block is not walkable.
  explicit BlockComponents(const std::uint32_t (&rows)[32]);
  std::uint32_t count() const { return count_; }
  // Whether every cell is walkable (one component).
  bool open() const { return open_; }
  // The component of cell (x, y) of the block; none where it is not walkable.
  std::optional<std::uint32_t> component(std::uint32_t x, std::uint32_t y) const;

 private:
  struct Run {
    std::uint8_t lo, hi;  // walkable cells lo ... hi of a row
    std::uint16_t component;
  };
  std::uint32_t count_ = 0;
  bool open_ = false;
  std::uint8_t runs_in_row_[32];
  Run runs_[32][16];  // only runs_in_row_[y] of row y are set
};

// The part of the regions inside one tile of 512 x 512 fine cells (16 x 16
// coarse cells): its local components joined into the tile's components, and
// the joins of its edges with the tiles next to it.
struct RegionTile;
struct TileSeams;

struct FineRegions {
  std::uint64_t blocked_version = 0;
  std::shared_ptr<const FineBitmap> fine;
  // Per tile (face * 32^2 + tj * 32 + ti): what it holds, and its joins with
  // its east and north neighbours and, on a face edge, the tiles of other
  // faces its edge cells step to. Both are rebuilt only where a change of
  // the blocked cells reaches them; the rest are shared with the regions the
  // update started from.
  std::array<std::shared_ptr<const RegionTile>, kRegionTiles> tiles;
  std::array<std::shared_ptr<const TileSeams>, kRegionTiles> seams;
  // Per tile, the index of its first component; one more entry at the end.
  std::vector<std::uint32_t> tile_first;
  // Per tile component, its region: the lowest component index of the
  // region, so the numbers depend only on the walkability, never on the
  // order of the updates that led to it.
  std::vector<std::uint32_t> region;
};

// The regions of the walkability seen through `view` (which must hold a
// fine bitmap). With `previous` built from the same bitmap, only the tiles
// whose blocked cells changed since its version are rebuilt, with the seams
// around them; the result is the same as a build from nothing.
std::shared_ptr<const FineRegions> build_fine_regions(const WalkView& view, const FineRegions* previous = nullptr);

// The regions current for `view`: the context's own when they match its
// bitmap and blocked cells, else rebuilt (and kept) now. Null while the fine
// bitmap is not built.
std::shared_ptr<const FineRegions> current_fine_regions(const NavContext& nav, const WalkView& view);

// The local components of a coarse cell in the walkability the regions were built from.
BlockComponents block_components(const FineRegions& regions, const GridCell& coarse_cell);
// The region of local component `local` of a coarse cell.
std::uint32_t component_region(const FineRegions& regions, const GridCell& coarse_cell, std::uint32_t local);

// The region of a walkable fine cell; none where it is not walkable.
std::optional<std::uint32_t> region_of(const FineRegions& regions, const GridCell& fine_cell);

}  // namespace quarn::server::nav
