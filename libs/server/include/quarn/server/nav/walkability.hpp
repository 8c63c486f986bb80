#pragma once
// May a unit stand on this fine cell? Two layers: the static fine bitmap (or,
// until it is built, the same rules evaluated from the atlas, the rivers and
// the veins) and the blocked set of cells covered by buildings.

#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <span>

#include "quarn/core/vec.hpp"
#include "quarn/server/nav/grid.hpp"
#include "quarn/server/nav/nav_context.hpp"

namespace quarn::server::nav {

// What a search holds while it tests many cells: the read side of the
// blocked set for its whole life, and the fine bitmap as it was when the view
// was made. While a view lives its thread must not call cell_walkable or
// anything else that read-locks the blocked set again.
struct WalkView {
  std::shared_lock<RwLock> guard;
  const CellSet* blocked = nullptr;
  std::uint64_t blocked_version = 0;
  std::shared_ptr<const FineBitmap> fine;
  const NavContext* nav = nullptr;
};
WalkView walk_view(const NavContext& nav);

// Walkability of a fine cell through a view.
bool snapshot_cell_walkable(const WalkView& view, const GridCell& fine_cell);
// Walkability of a cell of the n-grid with clearance: its centre and four
// points 0.35 of a cell away along the tangent axes must be walkable.
bool cell_clear(const WalkView& view, const GridCell& cell, std::uint32_t n);

// One-off test (short read locks).
bool cell_walkable(const NavContext& nav, const GridCell& fine_cell);
bool point_walkable(const NavContext& nav, const core::Vec3d& p);
// A footprint's cells (each distinct cell once): shared cells stay blocked
// until every footprint on them is unblocked.
void block_cells(NavContext& nav, std::span<const std::uint64_t> ids);
void unblock_cells(NavContext& nav, std::span<const std::uint64_t> ids);
// Whether the fine cell under the point is covered by a building (dynamic layer only).
bool point_blocked(const NavContext& nav, const core::Vec3d& point);

// The static rule evaluated from its sources (water, river barrier, veins).
bool cell_walkable_direct(const NavContext& nav, const GridCell& fine_cell);
// Level-6 biome tile through the context's atlas cache; null without an atlas.
std::shared_ptr<const core::BiomeTile> nav_biome_tile(const NavContext& nav, const core::TileKey& key);
// Whether an ore vein lies closer than r + 2 planet units to the point.
bool any_point_within_radius(const NavContext& nav, const core::Vec3d& point, double r);

}  // namespace quarn::server::nav
