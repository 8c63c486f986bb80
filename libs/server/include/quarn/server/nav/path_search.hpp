#pragma once
// Path search over the coarse (512), medium (1024) and fine (16384) grids.
// Reads only the NavContext; safe on any thread without the world lock. Each
// grid search and each smoothing holds the blocked-cell read lock through its
// own WalkView for its whole run.

#include <optional>
#include <vector>

#include "quarn/core/vec.hpp"
#include "quarn/server/nav/grid.hpp"
#include "quarn/server/nav/nav_context.hpp"

namespace quarn::server::nav {

using Path = std::vector<core::Vec3d>;

// The great-circle polyline from start to goal (unit vectors): none when the
// goal lies more than 48 fine cells inside unwalkable ground, or when either
// point is zero or not finite. A goal that no walk reaches (found from the
// connected regions, regions.hpp, without searching) gives the path to the
// reachable cell closest to it, or [start] when none lies within 64 coarse
// cells of it; before the regions exist, the search's closest cell.
std::optional<Path> find_path(const NavContext& nav, const core::Vec3d& start, const core::Vec3d& goal);

// Drops points that a straight, walkable segment can skip (48 points ahead at most).
Path smooth_path(const NavContext& nav, const Path& points);

// Cells from start to goal (or to the cell closest to it) on the n-grid;
// n is 1024 (with the five-point clearance test) or 16384.
struct GridPath {
  std::vector<GridCell> cells;  // start cell first, goal (or closest) cell last
  bool reached = false;
};
GridPath grid_path_search(const NavContext& nav, const GridCell& start, const GridCell& goal, std::uint32_t n,
                          bool five_point, const CellSet* corridor);

// The coarse cell itself when walkable, else the first walkable cell on rings
// of 1 to 24 cells around it; none beyond.
std::optional<GridCell> coarse_cell_of(const CoarseGrid& grid, const GridCell& cell);

}  // namespace quarn::server::nav
