#include "quarn/server/nav/grid_geometry.hpp"
#include "quarn/server/nav/walkability.hpp"
#include "vein_query.hpp"

namespace quarn::server::nav {

// Three quarters of a fine cell beyond a vein's 1.2-unit disc.
constexpr double kVeinBlockRadius = 2.1162179624643205;

bool cell_walkable_direct(const NavContext& nav, const GridCell& cell) {
  const Vec3d c = cell_centre(cell, kFineN);
  if (!nav.vein_points.is_set()) return true;
  return !vein_within(nav, c, kVeinBlockRadius);
}

}  // namespace quarn::server::nav
