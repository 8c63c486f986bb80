#pragma once
// The coarse walkability grid (512 cells per face edge) derived from the fine
// bitmap, and the region snapshot answering a client's navigation-debug request.

#include <array>
#include <cstdint>
#include <vector>

#include "quarn/core/vec.hpp"
#include "quarn/server/nav/nav_context.hpp"

namespace quarn::server::nav {

inline constexpr std::uint32_t kCoarseBlock = 32;
inline constexpr std::uint32_t kCoarseThreshold = 256;

// Derives the coarse grid once the fine bitmap is installed (six threads),
// stores the walkable count and installs it. Nothing when the fine bitmap is
// missing or the grid exists.
void derive_nav_coarse(NavContext& nav);
bool nav_coarse_ready(const NavContext& nav);

struct NavRegionCell {
  std::array<core::Vec3d, 4> corners;
  std::uint8_t walkable = 0;  // 1 walkable, 0 not
};
// Cells of a square window of the fine (16384) or coarse (512) grid around
// `centre`, at most floor(sqrt(max_cells)) per side, never past the face's
// edges. `radius` is an angle in radians. Takes navigation read locks only.
std::vector<NavRegionCell> nav_region_snapshot(const NavContext& nav, const core::Vec3d& centre, bool fine,
                                               std::uint64_t max_cells, double radius);

}  // namespace quarn::server::nav
