/*
 * Decides whether a fine grid cell or a point can be walked on, and keeps the counted set of cells
 * covered by footprints. A lookup asks the blocked set first, then the fine bitmap if there is
 * one, and otherwise falls back to the direct rule. Callers with many lookups take a WalkView,
 * which locks the blocked set once, while cell_walkable locks on each call. Blocking and
 * unblocking share one counting routine, which also updates the row masks and change versions
 * derived from the set.
 */
#include "quarn/server/nav/walkability.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>

#include "quarn/core/cube.hpp"
#include "quarn/server/nav/grid_geometry.hpp"
#include "direct_rule.hpp"

namespace quarn::server::nav {

// The view keeps the shared lock for as long as it lives, so its pointer to the ids stays valid
// and the set cannot change under it. block_cells and unblock_cells need the unique lock and wait
// until the view is gone, so a thread must drop its view before calling them.
WalkView walk_view(const NavContext& nav) {
  WalkView v{std::shared_lock<RwLock>(nav.blocked.lock), &nav.blocked.ids, 0, nullptr, &nav};
  v.blocked_version = nav.blocked.version;
  v.fine = nav.fine.get();
  return v;
}

bool snapshot_cell_walkable(const WalkView& view, const GridCell& c) {
  if (!view.blocked->empty() && view.blocked->contains(pack_cell(c))) return false;
  if (view.fine) return !view.fine->blocked(c);
  return cell_walkable_direct(*view.nav, c);
}

// Tests five points of a cell of an n-per-edge grid: the centre and one point 0.35 of an average
// cell width away along each tangent direction. Each point is mapped back to the fine grid, so for
// a small n this samples the cell and does not scan all of it.
bool cell_clear(const WalkView& view, const GridCell& cell, std::uint32_t n) {
  const Vec3d c = cell_centre(cell, n);
  if (!snapshot_cell_walkable(view, cell_of_point(c, kFineN))) return false;
  const core::TangentFrame f = core::tangent_frame(c);
  const double d = 0.35 * kHalfPi / n;
  for (const Vec3d& axis : {f.t1, -f.t1, f.t2, -f.t2}) {
    if (!snapshot_cell_walkable(view, cell_of_point(core::normalize_or_zero(c + d * axis), kFineN))) return false;
  }
  return true;
}

bool cell_walkable(const NavContext& nav, const GridCell& c) {
  {
    std::shared_lock lock(nav.blocked.lock);
    if (!nav.blocked.ids.empty() && nav.blocked.ids.contains(pack_cell(c))) return false;
  }
  std::shared_lock lock(nav.fine.lock());
  // Looked up under the lock on purpose: the direct rule runs while the
  // bitmap slot is read-locked, so the build cannot install mid-answer.
  if (const auto fine = nav.fine.get_unlocked()) return !fine->blocked(c);
  return cell_walkable_direct(nav, c);
}

bool point_walkable(const NavContext& nav, const core::Vec3d& p) {
  return cell_walkable(nav, cell_of_point(p, kFineN));
}

namespace {

// Adds `step` to the count of each distinct cell of the list (one footprint
// counts once per cell) and keeps the set of cells above zero.
void count_blocks(BlockedCells& blocked, std::span<const std::uint64_t> ids, std::int32_t step) {
  CellSet seen;
  std::unique_lock lock(blocked.lock);
  ++blocked.version;
  for (const std::uint64_t id : ids) {
    if (!seen.insert(id).second) continue;
    // Only a crossing between zero and above counts as a change. Two footprints on one cell take
    // the count to 1 (inserted) and 2 (no change); removing them gives 1 (no change) and then 0
    // (erased).
    const std::int32_t n = (blocked.counts[id] += step);
    if (n == 0) blocked.counts.erase(id);
    const bool changed = n > 0 ? blocked.ids.insert(id).second : blocked.ids.erase(id) > 0;
    if (!changed) continue;
    const GridCell c = unpack_cell(id);
    if (c.face >= kFaces || c.i >= kFineN || c.j >= kFineN) continue;  // no cell of the grid
    blocked.tile_changed[region_tile_of(c)] = blocked.version;
    // The masks hold 32 x 32 cells, one word per row. Cell i = 70, j = 33 falls in coarse cell (2,
    // 1), row 1, bit 6.
    const std::uint64_t coarse = pack_cell({c.i / 32, c.j / 32, c.face});
    const std::uint32_t bit = std::uint32_t{1} << (c.i % 32);
    auto& rows = blocked.rows[coarse];
    if (n > 0) {
      rows[c.j % 32] |= bit;
    } else {
      rows[c.j % 32] &= ~bit;
      // An all-zero mask is dropped, so a coarse cell without blocked cells does not linger in the
      // map.
      if (std::all_of(rows.begin(), rows.end(), [](std::uint32_t r) { return r == 0; })) blocked.rows.erase(coarse);
    }
  }
}

}  // namespace

void block_cells(NavContext& nav, std::span<const std::uint64_t> ids) { count_blocks(nav.blocked, ids, 1); }

void unblock_cells(NavContext& nav, std::span<const std::uint64_t> ids) { count_blocks(nav.blocked, ids, -1); }

bool point_blocked(const NavContext& nav, const core::Vec3d& point) {
  const std::uint64_t id = pack_cell(cell_of_point(point, kFineN));
  std::shared_lock lock(nav.blocked.lock);
  return nav.blocked.ids.contains(id);
}

bool any_point_within_radius(const NavContext& nav, const core::Vec3d& point, double r) {
  return vein_within(nav, point, r + 2.0);
}

bool vein_within(const NavContext& nav, const core::Vec3d& point, double total) {
  const PointGrid* grid = nav.vein_points.get();
  if (grid == nullptr) return false;
  // Sample steps to each side, 16 units apart, with two to spare. A total of 10 gives ceil(0.625)
  // + 2 = 3, so a 7 x 7 pattern of samples.
  const long n = std::max(static_cast<long>(std::ceil(total / 16.0)) + 2, 2L);
  const Vec3d p = core::normalize_or_zero(point);
  const core::TangentFrame f = core::tangent_frame(p);
  CellSet seen;
  for (long k = -n; k <= n; ++k) {
    for (long l = -n; l <= n; ++l) {
      const Vec3d q = core::normalize_or_zero(p + (static_cast<double>(k) * f.t1 + static_cast<double>(l) * f.t2) *
                                                      (16.0 / kPlanetUnits));
      const std::uint64_t cell = point_grid_cell(q);
      // Neighbouring samples can land in the same bucket, whose points need testing only once.
      if (!seen.insert(cell).second) continue;
      const auto it = grid->cells.find(cell);
      if (it == grid->cells.end()) continue;
      for (const std::uint32_t idx : it->second) {
        if (angle_between(grid->points[idx], p) * kPlanetUnits < total) return true;
      }
    }
  }
  return false;
}

}  // namespace quarn::server::nav
