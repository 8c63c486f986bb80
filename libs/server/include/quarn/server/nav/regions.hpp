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
// cells. A region index is built from one fine bitmap and one state of the
// blocked cells (its version); once either changes, the next search that
// asks rebuilds it (FineRegions are immutable, so searches in flight keep
// theirs).

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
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

// The local components of one face and their joins inside it.
struct FaceRegions;

struct FineRegions {
  std::uint64_t blocked_version = 0;
  std::shared_ptr<const FineBitmap> fine;
  // The blocked cells of that version, as row masks (bit x of row y) per
  // coarse cell that holds any.
  std::unordered_map<std::uint64_t, std::array<std::uint32_t, 32>> blocked;
  // Per face, what it was built from (a digest of its blocked cells) and its
  // part, which a rebuild reuses for the faces whose blocked cells are the same.
  std::array<std::uint64_t, kFaces> blocked_digest{};
  std::array<std::shared_ptr<const FaceRegions>, kFaces> faces;
  // Per coarse cell (face * 512^2 + cj * 512 + ci), the index of its first
  // local component; one more entry at the end.
  std::vector<std::uint32_t> first;
  // Per local component, its region.
  std::vector<std::uint32_t> region;
};

// The regions of the walkability seen through `view` (which must hold a
// fine bitmap), reusing the faces of `previous` that did not change.
std::shared_ptr<const FineRegions> build_fine_regions(const WalkView& view, const FineRegions* previous = nullptr);

// The regions current for `view`: the context's own when they match its
// bitmap and blocked cells, else rebuilt (and kept) now. Null while the fine
// bitmap is not built.
std::shared_ptr<const FineRegions> current_fine_regions(const NavContext& nav, const WalkView& view);

// The local components of a coarse cell in the walkability the regions were built from.
BlockComponents block_components(const FineRegions& regions, const GridCell& coarse_cell);

// The region of a walkable fine cell; none where it is not walkable.
std::optional<std::uint32_t> region_of(const FineRegions& regions, const GridCell& fine_cell);

}  // namespace quarn::server::nav
