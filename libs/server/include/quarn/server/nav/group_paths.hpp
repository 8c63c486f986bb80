#pragma once
// Paths for groups: parallel planning, one path shifted per unit of a
// formation, clustering a large group, and free standing places around a
// point. All only read navigation data.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "quarn/core/vec.hpp"
#include "quarn/server/nav/nav_context.hpp"
#include "quarn/server/nav/path_search.hpp"

namespace quarn::server::nav {

struct PathJob {
  core::Vec3d start;
  core::Vec3d goal;
};

// One answer per job, in job order; blocks until all are done. Up to 8
// threads (never more than jobs or processors); one job runs on the caller.
// An exception from any search is thrown again here, after all threads ended.
std::vector<std::optional<Path>> plan_paths(const NavContext& nav, std::span<const PathJob> jobs);
// Thread count plan_paths uses for `jobs` jobs on a machine reporting
// `processors` (0 = unknown, counted as 2).
std::size_t plan_threads(std::size_t jobs, unsigned processors);

// A unit's own copy of a group path: from its start along the group path
// shifted by (side, forward) planet units, to its own goal; smoothed.
Path offset_path(const NavContext& nav, const core::Vec3d& unit_start, const Path& group_path,
                 const core::Vec3d& unit_goal, double side, double forward);

// Up to n walkable places around centre: the centre itself, then a golden
// spiral with `spacing` radians per sqrt step; at most 4n + 8 tries.
std::vector<core::Vec3d> free_spots_around(const NavContext& nav, const core::Vec3d& centre, std::size_t n,
                                           double spacing);

// Clusters of a group (indices into positions) on a k x k grid over the
// group's extent in its tangent plane, k = max(1, floor(sqrt(wanted))).
std::vector<std::vector<std::size_t>> formation_offsets(std::span<const core::Vec3d> positions, std::uint64_t wanted);

}  // namespace quarn::server::nav
