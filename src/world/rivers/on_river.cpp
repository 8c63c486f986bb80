/*
 * Looks up the point's bucket and the buckets around it on the same cube face, and tests each
 * river listed there once against its nearest segment. The nominal width bounds that search, and
 * the width interpolated at the hit then decides the answer.
 */
#include "world/rivers/on_river.hpp"

#include <algorithm>
#include <vector>

#include "world/rivers/river_queries.hpp"

namespace quarn::plugins::rivers {
namespace {

double half_width(double width_m) { return width_m / 500.0 * 40.0 * 0.5 + 0.5; }

}  // namespace

bool is_on_river(const ClientRiverIndex& index, const core::Vec3d& point) {
  if (index.buckets.empty()) return false;
  const core::FaceUv f = core::dir_to_face_uv(point);
  const auto bi = static_cast<std::int64_t>(bucket_coord(f.u));
  const auto bj = static_cast<std::int64_t>(bucket_coord(f.v));
  // The point must be a unit vector: it is scaled here to the planet units in which
  // nearest_segment measures.
  const core::Vec3d q = point * core::PLANET_RADIUS;
  std::vector<std::uint32_t> tested;
  for (std::int64_t j = bj - 1; j <= bj + 1; ++j) {
    for (std::int64_t i = bi - 1; i <= bi + 1; ++i) {
      if (i < 0 || j < 0 || i >= kBucketsPerEdge || j >= kBucketsPerEdge) continue;
      auto it = index.buckets.find({f.face, static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(j)});
      if (it == index.buckets.end()) continue;
      for (std::uint32_t id : it->second) {
        // A river is listed in each bucket where it has a kept point, so it can turn up several
        // times in the nine.
        if (std::find(tested.begin(), tested.end(), id) != tested.end()) continue;
        tested.push_back(id);
        const RiverPath& r = index.rivers[id];
        const SegmentHit hit = nearest_segment(r.points, q, half_width(r.width));
        if (!hit.found) continue;
        const std::size_t k = hit.segment;
        const double wk = k < r.widths.size() ? r.widths[k] : 0.0;
        const double wk1 = k + 1 < r.widths.size() ? r.widths[k + 1] : wk;
        // Widths 10 and 20 with t = 0.25 give 12.5 m, a half-width of 1.0 unit.
        const auto local = static_cast<float>(wk + hit.t * (wk1 - wk));
        if (hit.distance < half_width(local)) return true;
      }
    }
  }
  return false;
}

}  // namespace quarn::plugins::rivers
