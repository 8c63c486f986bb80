#pragma once
#include "quarn/server/nav/nav_context.hpp"

namespace quarn::server::nav {
// Whether a vein position lies closer than `total` planet units to the point.
bool vein_within(const NavContext& nav, const core::Vec3d& point, double total);
}  // namespace quarn::server::nav
