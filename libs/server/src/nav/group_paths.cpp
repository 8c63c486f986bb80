/*
 * Turns single-path search into movement for groups. plan_paths runs several searches at once,
 * offset_path bends a shared path into one member's own, free_spots_around picks places to stand,
 * and formation_offsets splits units into clusters by position. Directions are unit vectors, and
 * offsets in planet units are converted through kPlanetUnits.
 */
#include "quarn/server/nav/group_paths.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <thread>

#include "quarn/core/cube.hpp"
#include "quarn/server/nav/grid_geometry.hpp"
#include "quarn/server/nav/walkability.hpp"

#include "fan_out.hpp"

namespace quarn::server::nav {

using core::normalize_or_zero;

// The smallest of the jobs, the processors and 8: 3 jobs on 16 processors get 3 threads, 20 jobs
// on an unknown count get 2.
std::size_t plan_threads(std::size_t jobs, unsigned processors) {
  const std::size_t cpus = processors == 0 ? 2 : processors;
  return std::min({jobs, cpus, std::size_t{8}});
}

// Results keep the order of the jobs. An exception from a search reaches the caller after the
// threads have been joined.
std::vector<std::optional<Path>> plan_paths(const NavContext& nav, std::span<const PathJob> jobs) {
  if (jobs.empty()) return {};
  if (jobs.size() == 1) return {find_path(nav, jobs[0].start, jobs[0].goal)};
  // Each slot is written by exactly one worker and read after the join.
  std::vector<std::optional<Path>> out(jobs.size());
  for_each_index("nav-plan", jobs.size(), plan_threads(jobs.size(), std::thread::hardware_concurrency()),
                 [&](std::size_t k) { out[k] = find_path(nav, jobs[k].start, jobs[k].goal); });
  return out;
}

// Uses the member's own start and goal in place of the group's and shifts the points between them
// sideways and forward. A group path of two points or fewer has nothing to shift, which leaves
// start and goal for smoothing.
Path offset_path(const NavContext& nav, const core::Vec3d& unit_start, const Path& group_path,
                 const core::Vec3d& unit_goal, double side, double forward) {
  Path pts{normalize_or_zero(unit_start)};
  const std::size_t count = group_path.size();
  const bool shift = count > 2 && (side != 0.0 || forward != 0.0);
  for (std::size_t k = 1; k + 1 < count; ++k) {
    if (!shift) {
      pts.push_back(group_path[k]);
      continue;
    }
    const core::Vec3d c = normalize_or_zero(group_path[k]);
    // The direction of travel at a point runs from the point before it to the one after; when
    // those coincide there is none, and the point stays unshifted.
    const core::Vec3d d = normalize_or_zero(group_path[k + 1]) - normalize_or_zero(group_path[k - 1]);
    const core::Vec3d dir = normalize_or_zero(d);
    if (core::dot3(dir, dir) < 1e-12) {
      pts.push_back(c);
      continue;
    }
    const core::Vec3d s = normalize_or_zero(core::cross3(c, dir));
    const core::Vec3d o = (forward * dir + side * s) / kPlanetUnits;
    core::Vec3d chosen = c;
    // A blocked offset is tried again closer in: a side of 10 becomes 6.6, then 3.3 units. If all
    // three fail, the group's own point is used.
    for (const double scale : {1.0, 0.66, 0.33}) {
      const core::Vec3d q = normalize_or_zero(c + scale * o);
      if (point_walkable(nav, q)) {
        chosen = q;
        break;
      }
    }
    pts.push_back(chosen);
  }
  pts.push_back(normalize_or_zero(unit_goal));
  return smooth_path(nav, pts);
}

// The centre comes first when walkable, then points on a spiral around it. `spacing` is a length
// on the unit sphere, not in planet units. The result may hold fewer than n spots, as the search
// gives up after 4 * n + 7 candidates, 27 for n = 5.
std::vector<core::Vec3d> free_spots_around(const NavContext& nav, const core::Vec3d& centre, std::size_t n,
                                           double spacing) {
  std::vector<core::Vec3d> spots;
  if (n == 0) return spots;
  const core::Vec3d c = normalize_or_zero(centre);
  if (c == core::Vec3d(0.0)) return spots;  // zero or not finite
  if (point_walkable(nav, c)) {
    spots.push_back(c);
    if (n == 1) return spots;
  }
  const core::TangentFrame f = core::tangent_frame(c);
  constexpr double kGoldenAngle = 2.399963229728653;
  for (std::size_t i = 1; i <= 4 * n + 7 && spots.size() < n; ++i) {
    // Growing with the square root keeps the spots about equally dense at any distance.
    const double r = std::sqrt(static_cast<double>(i)) * spacing;
    const double theta = static_cast<double>(i) * kGoldenAngle;
    const core::Vec3d q = normalize_or_zero(c + r * (std::cos(theta) * f.t1 + std::sin(theta) * f.t2));
    if (point_walkable(nav, q)) spots.push_back(q);
  }
  return spots;
}

// Lays a k by k grid over the positions' extent and groups their indices by grid cell. Empty cells
// give no cluster, and clusters appear in the order of their first member.
std::vector<std::vector<std::size_t>> formation_offsets(std::span<const core::Vec3d> positions, std::uint64_t wanted) {
  std::vector<std::vector<std::size_t>> clusters;
  if (positions.empty()) return clusters;
  core::Vec3d sum(0.0);
  for (const auto& p : positions) sum += p;
  const core::Vec3d g = normalize_or_zero(sum);
  const core::TangentFrame f = core::tangent_frame(g);
  std::vector<std::pair<double, double>> offs;
  offs.reserve(positions.size());
  double min1 = std::numeric_limits<double>::infinity(), max1 = -min1, min2 = min1, max2 = -min1;
  for (const auto& p : positions) {
    const double o1 = core::dot3(p - g, f.t1) * kPlanetUnits, o2 = core::dot3(p - g, f.t2) * kPlanetUnits;
    offs.emplace_back(o1, o2);
    min1 = std::min(min1, o1), max1 = std::max(max1, o1), min2 = std::min(min2, o2), max2 = std::max(max2, o2);
  }
  // Rounded down, so 10 wanted gives a 3 by 3 grid and at most 9 clusters.
  const auto k = static_cast<std::uint64_t>(std::max(1.0, std::floor(std::sqrt(static_cast<double>(wanted)))));
  // The floor avoids dividing by zero when all positions share one coordinate.
  const double w1 = std::max((max1 - min1) / static_cast<double>(k), 1e-6);
  const double w2 = std::max((max2 - min2) / static_cast<double>(k), 1e-6);
  auto slot = [k](double o, double lo, double w) {
    const double x = std::floor((o - lo) / w);
    if (!(x > 0.0)) return std::uint64_t{0};  // also NaN offsets
    // The largest offset lands one past the end: over 0 to 30 with k 3, offset 30 gives 3 and is
    // pulled back to slot 2.
    return std::min(static_cast<std::uint64_t>(std::min(x, 1e18)), k - 1);
  };
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::size_t> cluster_of;
  for (std::size_t u = 0; u < positions.size(); ++u) {
    const auto key = std::make_pair(slot(offs[u].first, min1, w1), slot(offs[u].second, min2, w2));
    // The size before insertion is the index the new cluster will get; a known key keeps its old
    // one.
    const auto [it, fresh] = cluster_of.emplace(key, clusters.size());
    if (fresh) clusters.emplace_back();
    clusters[it->second].push_back(u);
  }
  return clusters;
}

}  // namespace quarn::server::nav
