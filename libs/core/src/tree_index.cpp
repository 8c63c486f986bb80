#include "quarn/core/tree_index.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "quarn/core/noise.hpp"
#include "quarn/core/saturate.hpp"

namespace quarn::core {

TreeIndex::TreeIndex() : words_(6 * kTreeFaceWords) {}

std::vector<std::uint8_t> tree_index_to_bytes(const TreeIndex& index) {
  const auto bytes = index.bytes();
  return {bytes.begin(), bytes.end()};
}

std::optional<TreeIndex> tree_index_from_bytes(std::span<const std::uint8_t> bytes) {
  if (bytes.size() != kTreeIndexBytes) return std::nullopt;
  TreeIndex index;
  index.write_bytes(0, bytes);
  return index;
}

std::uint64_t tree_index_count(const TreeIndex& index) {
  std::uint64_t n = 0;
  for (std::uint8_t f = 0; f < 6; ++f)
    for (std::uint64_t w : index.face_words(f)) n += static_cast<std::uint64_t>(std::popcount(w));
  return n;
}

std::vector<TreeHit> trees_within_radius(const TreeIndex& index, const Vec3d& centre,
                                         const std::unordered_set<CellId>& excluded, double radius) {
  constexpr double kCellMetres = 1.2216239499524275;
  constexpr double kStep = 9.587379924285257e-05;
  const Vec3d c = normalize_or_zero(centre);
  const TangentFrame tf = tangent_frame(c);
  const std::int64_t n = std::max<std::int64_t>(saturating_cast<std::int64_t>(std::ceil(radius / kCellMetres)), 0);

  struct Found {
    double angle;
    CellId cell;
    Vec3d dir;
  };
  std::vector<Found> found;
  std::unordered_set<CellId> seen;
  for (std::int64_t w = -n; w <= n; ++w) {
    for (std::int64_t e = -n; e <= n; ++e) {
      const Vec3d off = static_cast<double>(e) * tf.t1 + static_cast<double>(w) * tf.t2;
      const FaceUv f = dir_to_face_uv(normalize_or_zero(c + off * kStep));
      const double fi = std::floor(f.u * 16384.0);
      const double fj = std::floor(f.v * 16384.0);
      if (!(fi < 16384.0) || !(fj < 16384.0)) continue;
      const auto i = static_cast<std::uint32_t>(fi);
      const auto j = static_cast<std::uint32_t>(fj);
      if (!index.has_tree(f.face, i, j)) continue;
      const CellId id = pack_cell_id(f.face, i, j);
      if (!seen.insert(id).second) continue;
      if (excluded.contains(id)) continue;
      const Vec3d d = *cell_center_dir(id);
      const double angle = angle_between(c, d);
      if (angle * PLANET_RADIUS <= radius) found.push_back({angle, id, d});
    }
  }
  std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.angle < b.angle; });
  std::vector<TreeHit> out;
  out.reserve(found.size());
  for (const Found& f : found) out.push_back({f.cell, f.dir});
  return out;
}

}  // namespace quarn::core
