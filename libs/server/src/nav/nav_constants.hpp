#pragma once
#include <cstddef>
#include <cstdint>

namespace quarn::server::nav {

// Three quarters of a fine cell: what a barrier reaches beyond its edge.
inline constexpr double kRiverMargin = 0.9162179624643206;
// A vein's 1.2-unit disc plus three quarters of a fine cell.
inline constexpr double kVeinBlockRadius = 2.1162179624643205;

}  // namespace quarn::server::nav
