#pragma once
// Re-routing after a map change: units whose paths run through cells that
// have just been blocked get a new path from where they stand to their old
// goal (or stand still when there is none). The searches run without the
// world lock; it is taken to collect the candidates and to apply.

#include <cstdint>
#include <span>
#include <vector>

#include "quarn/server/nav/nav_context.hpp"
#include "quarn/server/world_state.hpp"

namespace quarn::server {

// `cells` are the fine cells just blocked around `centre` (already in the
// navigation data). Takes the world lock itself; call without it.
void reroute_units(const WorldHandle& world, const nav::NavContext& nav, const Vec3d& centre,
                   std::span<const std::uint64_t> cells);

// Coarse cells of a 3 x 3 lattice a coarse cell apart around the point, ascending.
std::vector<std::uint64_t> coarse_cells_around(const Vec3d& point);
// Units whose indexed path crosses one of the coarse cells, each once.
std::vector<std::uint64_t> units_on_cells(const WorldState& world, std::span<const std::uint64_t> cells);
// Whether the path (its starting point excepted) enters one of the fine cells.
bool path_crosses_cells(std::span<const Vec3d> points, const nav::CellSet& cells);

}  // namespace quarn::server
