#include "quarn/core/tree_index.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <optional>
#include <utility>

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
  constexpr std::uint32_t kN = 16384;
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
  // A lattice point's cell: dir_to_face_uv of the normalised point, truncated.
  auto exact_cell = [&](const Vec3d& off) -> std::optional<std::pair<std::uint8_t, std::array<std::uint32_t, 2>>> {
    const FaceUv f = dir_to_face_uv(normalize_or_zero(c + off * kStep));
    const double fi = std::floor(f.u * 16384.0);
    const double fj = std::floor(f.v * 16384.0);
    if (!(fi < 16384.0) || !(fj < 16384.0)) return std::nullopt;
    return std::pair{f.face, std::array{static_cast<std::uint32_t>(fi), static_cast<std::uint32_t>(fj)}};
  };
  auto visit = [&](std::uint8_t face, std::uint32_t i, std::uint32_t j) {
    if (!index.has_tree(face, i, j)) return;
    const CellId id = pack_cell_id(face, i, j);
    if (!seen.insert(id).second) return;
    if (excluded.contains(id)) return;
    const Vec3d d = *cell_center_dir(id);
    const double angle = angle_between(c, d);
    if (angle * PLANET_RADIUS <= radius) found.push_back({angle, id, d});
  };
  // Most points without normalising or an arctangent: the gnomonic ratios of
  // the unnormalised point on the centre's face (equal to the normalised
  // point's beyond rounding) give the cell from the edge table, unless the
  // point leaves that face or a ratio lies within the table's guard of an
  // edge; then the rule itself decides.
  const FaceRatio home = dir_to_face_ratio(c);
  const FaceAxes axes = *face_axes(home.face);
  const FaceGridEdges& edges = *FaceGridEdges::of(kN);
  const double n0 = dot3(axes.n, c), n1 = kStep * dot3(axes.n, tf.t1), n2 = kStep * dot3(axes.n, tf.t2);
  const double u0 = dot3(axes.u, c), u1 = kStep * dot3(axes.u, tf.t1), u2 = kStep * dot3(axes.u, tf.t2);
  const double v0 = dot3(axes.v, c), v1 = kStep * dot3(axes.v, tf.t1), v2 = kStep * dot3(axes.v, tf.t2);
  constexpr double kOnFace = 1.0 - 1e-9;
  constexpr double kRatioMargin = 1e-12;
  std::uint32_t hint_i = kN / 2, hint_j = kN / 2;
  for (std::int64_t w = -n; w <= n; ++w) {
    const double dw = static_cast<double>(w);
    const double nw = n0 + dw * n2, uw = u0 + dw * u2, vw = v0 + dw * v2;
    for (std::int64_t e = -n; e <= n; ++e) {
      const double de = static_cast<double>(e);
      const double wn = nw + de * n1;
      const double inv = 1.0 / wn;
      const double ru = (uw + de * u1) * inv;
      const double rv = (vw + de * v1) * inv;
      std::optional<std::uint32_t> i, j;
      if (wn > 0.0 && std::fabs(ru) < kOnFace && std::fabs(rv) < kOnFace) {
        i = edges.clear_index(ru, kRatioMargin, hint_i);
        j = edges.clear_index(rv, kRatioMargin, hint_j);
      }
      if (i && j) {
        hint_i = *i;
        hint_j = *j;
        visit(home.face, *i, *j);
      } else if (const auto cell = exact_cell(de * tf.t1 + dw * tf.t2)) {
        visit(cell->first, cell->second[0], cell->second[1]);
      }
    }
  }
  std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.angle < b.angle; });
  std::vector<TreeHit> out;
  out.reserve(found.size());
  for (const Found& f : found) out.push_back({f.cell, f.dir});
  return out;
}

}  // namespace quarn::core
