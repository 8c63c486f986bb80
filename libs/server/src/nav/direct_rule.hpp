#pragma once
// Pieces of the direct walkability rule shared within the navigation module.

#include <cstddef>
#include <cstdint>

#include "quarn/core/tile_format.hpp"
#include "quarn/server/nav/nav_context.hpp"

namespace quarn::server::nav {
// Whether a vein position lies closer than `total` planet units to the point.
bool vein_within(const NavContext& nav, const core::Vec3d& point, double total);
// The class byte of a biome sample; a sample beyond the tile's lists throws
// std::out_of_range (the decoder only passes 65 x 65 tiles, so it never does).
std::uint8_t biome_class_at(const core::BiomeTile& tile, std::size_t index);
}  // namespace quarn::server::nav
