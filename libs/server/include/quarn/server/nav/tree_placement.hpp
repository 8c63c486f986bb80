#pragma once
// Where trees stand. The placement rule is evaluated identically by the
// client for its forest (same salt, same per-cell draw), so tree ids (packed
// fine cell ids) agree on both sides. The server keeps the result as a tree
// index built once at start (or loaded from the disk cache).

#include <cstdint>
#include <filesystem>
#include <span>
#include <unordered_set>
#include <utility>
#include <vector>

#include "quarn/core/cube.hpp"
#include "quarn/core/vec.hpp"
#include "quarn/server/nav/nav_context.hpp"

namespace quarn::server::nav {

// Builds or loads the index and installs it; nothing when already installed.
void build_tree_index(NavContext& nav, std::uint64_t seed);
bool tree_index_ready(const NavContext& nav);

// Fills one face of the index (its words must be zero) with the placement
// rule, sampling through a private atlas over `atlas_dir`.
void grow_tree_face(const std::filesystem::path& atlas_dir, const NavContext& nav, std::uint64_t seed,
                    std::uint8_t face, std::span<std::uint64_t> words);

// Trees within `radius` planet units of centre, nearest first, leaving out
// `removed`: from the index once built, else by the placement rule cell by cell.
std::vector<std::pair<std::uint64_t, core::Vec3d>> trees_near(const NavContext& nav, const core::Vec3d& centre,
                                                              const std::unordered_set<core::CellId>& removed,
                                                              std::uint64_t seed, double radius);

}  // namespace quarn::server::nav
