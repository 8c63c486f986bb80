#pragma once
// Building the navigation products at server start: the river-proximity set
// ("nav-rivers" thread), then, on the "nav-cache" thread once river cells and
// vein points are published, the fine bitmap, the coarse grid and the tree
// index. Each product is loaded from the disk cache when its key matches,
// else built (per face on six scoped threads) and stored.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

#include "quarn/core/vec.hpp"
#include "quarn/server/nav/grid.hpp"
#include "quarn/server/nav/nav_context.hpp"

namespace quarn::server::nav {

// An empty context over an atlas directory.
std::shared_ptr<NavContext> make_nav_context(std::filesystem::path atlas_dir);

// Body of the detached "nav-cache" thread: waits until the river cells and the
// vein points are published (the server's start-up threads publish both on
// every path), then builds the fine bitmap, the coarse grid, the connected
// regions of the walkable cells and the tree index, and ends once the tree
// index (the last product that readiness waits for) is installed. Each pass
// runs on every core; an exception of any worker is thrown here.
void nav_build_thread(std::shared_ptr<NavContext> nav, std::uint64_t seed);
void build_nav_fine(NavContext& nav);
bool nav_fine_ready(const NavContext& nav);

// Key part A of "nav_fine": the vein points folded with SplitMix64; 0 while unset.
std::uint64_t vein_fingerprint(const NavContext& nav);

// Per-face workers of the fine build.
// Sets the cells of one face (zeroed words) that lie on water biome samples.
void mark_water_face(const NavContext& nav, std::uint8_t face, std::span<std::uint64_t> words);
void stamp_rivers(FineBitmap& bits, const core::RiverIndex& rivers);
void stamp_veins(FineBitmap& bits, const PointGrid& veins);

// Body of the detached "nav-rivers" thread: publishes the river index (when
// the file decodes) and always the river-proximity set.
void river_proximity_thread(std::filesystem::path rivers_path, std::filesystem::path atlas_dir,
                            std::shared_ptr<NavContext> nav);
// 2048-grid cells within one such cell of any river's centre line.
CellSet river_proximity_cells(const core::RiverIndex& rivers);

}  // namespace quarn::server::nav
