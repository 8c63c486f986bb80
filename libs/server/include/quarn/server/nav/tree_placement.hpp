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
#include "quarn/core/tree_index.hpp"
#include "quarn/core/vec.hpp"
#include "quarn/server/nav/nav_context.hpp"

namespace quarn::server::nav {

// Builds or loads the index and installs it; nothing when already installed.
// The cache entry "tree_index" is read and written in pieces; a damaged one
// is reported and rebuilt.
void build_tree_index(NavContext& nav, std::uint64_t seed);
bool tree_index_ready(const NavContext& nav);

// Fills the listed faces of the index (still empty) with the placement rule,
// tile row by tile row on every core, reading the atlas tiles itself. Logs
// its progress by quarters; an exception of any worker is thrown here.
void grow_trees(const NavContext& nav, std::uint64_t seed, std::span<const std::uint8_t> faces, core::TreeIndex& index);

// Trees within `radius` planet units of centre, nearest first, leaving out
// `removed`: from the index once built, else by the placement rule cell by cell.
std::vector<std::pair<std::uint64_t, core::Vec3d>> trees_near(const NavContext& nav, const core::Vec3d& centre,
                                                              const std::unordered_set<core::CellId>& removed,
                                                              std::uint64_t seed, double radius);

}  // namespace quarn::server::nav
