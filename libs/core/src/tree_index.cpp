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

  struct Cell {
    std::uint8_t face;
    std::uint32_t i, j;
  };
  // A lattice point's cell: dir_to_face_uv of the normalised point, truncated.
  auto exact_cell = [&](const Vec3d& off) -> std::optional<Cell> {
    const FaceUv f = dir_to_face_uv(normalize_or_zero(c + off * kStep));
    const double fi = std::floor(f.u * 16384.0);
    const double fj = std::floor(f.v * 16384.0);
    if (!(fi < 16384.0) || !(fj < 16384.0)) return std::nullopt;
    return Cell{f.face, static_cast<std::uint32_t>(fi), static_cast<std::uint32_t>(fj)};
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
  auto point_cell = [&](std::int64_t e, std::int64_t w) -> std::optional<Cell> {
    const double dw = static_cast<double>(w), de = static_cast<double>(e);
    const double wn = (n0 + dw * n2) + de * n1;
    const double inv = 1.0 / wn;
    const double ru = ((u0 + dw * u2) + de * u1) * inv;
    const double rv = ((v0 + dw * v2) + de * v1) * inv;
    std::optional<std::uint32_t> i, j;
    if (wn > 0.0 && std::fabs(ru) < kOnFace && std::fabs(rv) < kOnFace) {
      i = edges.clear_index(ru, kRatioMargin, hint_i);
      j = edges.clear_index(rv, kRatioMargin, hint_j);
    }
    if (i && j) {
      hint_i = *i;
      hint_j = *j;
      return Cell{home.face, *i, *j};
    }
    return exact_cell(de * tf.t1 + dw * tf.t2);
  };

  struct Found {
    double angle;
    std::int64_t first;  // the first lattice point that reached the cell, in scan order
    CellId cell;
    Vec3d dir;
  };
  std::vector<Found> found;
  // A tree's entry, its first point not known yet; none for a tree that is
  // excluded or whose centre lies beyond the radius.
  auto candidate = [&](const Cell& cell) -> std::optional<Found> {
    const CellId id = pack_cell_id(cell.face, cell.i, cell.j);
    if (excluded.contains(id)) return std::nullopt;
    const Vec3d d = *cell_center_dir(id);
    const double angle = angle_between(c, d);
    if (!(angle * PLANET_RADIUS <= radius)) return std::nullopt;
    return Found{angle, 0, id, d};
  };
  auto keep = [&](const Cell& cell, std::int64_t first) {
    if (auto f = candidate(cell)) {
      f->first = first;
      found.push_back(*f);
    }
  };
  auto finish = [&] {
    std::sort(found.begin(), found.end(),
              [](const Found& a, const Found& b) { return a.angle < b.angle || (a.angle == b.angle && a.first < b.first); });
    std::vector<TreeHit> out;
    out.reserve(found.size());
    for (const Found& f : found) out.push_back({f.cell, f.dir});
    return out;
  };
  const std::int64_t side = 2 * n + 1;
  auto scan_order = [&](std::int64_t e, std::int64_t w) { return (w + n) * side + (e + n); };

  // A square that stays well inside the centre's face maps onto a convex
  // quadrilateral of ratios within its corners' bounds (the map is
  // projective, its denominator positive there). In a sparse forest the trees
  // in those bounds are few: each is tested against the lattice points near
  // the preimage of its cell, by the same rule, instead of testing every point.
  if (n > 0 && n < 4096) {
    bool inside = true;
    double lo_u = 1.0, hi_u = -1.0, lo_v = 1.0, hi_v = -1.0;
    for (const std::int64_t w : {-n, n}) {
      for (const std::int64_t e : {-n, n}) {
        const double dw = static_cast<double>(w), de = static_cast<double>(e);
        const double wn = (n0 + dw * n2) + de * n1;
        const double ru = ((u0 + dw * u2) + de * u1) / wn, rv = ((v0 + dw * v2) + de * v1) / wn;
        inside = inside && wn > 0.0 && std::fabs(ru) < 0.999 && std::fabs(rv) < 0.999;
        lo_u = std::min(lo_u, ru), hi_u = std::max(hi_u, ru), lo_v = std::min(lo_v, rv), hi_v = std::max(hi_v, rv);
      }
    }
    if (inside) {
      const std::uint32_t i0 = face_grid_index(lo_u, kN) - 1, i1 = face_grid_index(hi_u, kN) + 1;
      const std::uint32_t j0 = face_grid_index(lo_v, kN) - 1, j1 = face_grid_index(hi_v, kN) + 1;
      const auto words = index.face_words(home.face);
      auto row_bits = [&](std::uint32_t j, std::uint32_t word) {
        std::uint64_t bits = words[TreeIndex::word_of(word * 64, j)];
        if (word == i0 / 64) bits &= ~std::uint64_t{0} << (i0 % 64);
        if (word == i1 / 64 && i1 % 64 != 63) bits &= (std::uint64_t{1} << (i1 % 64 + 1)) - 1;
        return bits;
      };
      std::uint64_t trees = 0;
      for (std::uint32_t j = j0; j <= j1; ++j)
        for (std::uint32_t word = i0 / 64; word <= i1 / 64; ++word) trees += std::popcount(row_bits(j, word));
      // About six point tests a tree against one a lattice point.
      if (trees * 6 < static_cast<std::uint64_t>(side * side)) {
        // The lattice coordinates of the point whose ratios are (a, b).
        auto preimage = [&](double a, double b) {
          const double p = u1 - a * n1, q = u2 - a * n2, r = a * n0 - u0;
          const double s2 = v1 - b * n1, t = v2 - b * n2, z = b * n0 - v0;
          const double det = p * t - q * s2;
          return std::pair{(r * t - q * z) / det, (p * z - r * s2) / det};
        };
        constexpr double kSlack = 1e-3;  // lattice units, far beyond the rule's rounding near an edge
        for (std::uint32_t j = j0; j <= j1; ++j) {
          for (std::uint32_t word = i0 / 64; word <= i1 / 64; ++word) {
            for (std::uint64_t bits = row_bits(j, word); bits != 0; bits &= bits - 1) {
              const std::uint32_t i = word * 64 + static_cast<std::uint32_t>(std::countr_zero(bits));
              // Trees the radius leaves out need no lattice test.
              auto entry = candidate({home.face, i, j});
              if (!entry) continue;
              double e_lo = 1e300, e_hi = -1e300, w_lo = 1e300, w_hi = -1e300;
              for (const double a : {edges.edge(i), edges.edge(i + 1)}) {
                for (const double b : {edges.edge(j), edges.edge(j + 1)}) {
                  const auto [pe, pw] = preimage(a, b);
                  e_lo = std::min(e_lo, pe), e_hi = std::max(e_hi, pe), w_lo = std::min(w_lo, pw), w_hi = std::max(w_hi, pw);
                }
              }
              if (!(e_lo <= e_hi && w_lo <= w_hi)) continue;  // a degenerate frame cannot reach it
              const auto ea = std::max<std::int64_t>(-n, static_cast<std::int64_t>(std::floor(std::max(e_lo - kSlack, -1e9))));
              const auto eb = std::min<std::int64_t>(n, static_cast<std::int64_t>(std::ceil(std::min(e_hi + kSlack, 1e9))));
              const auto wa = std::max<std::int64_t>(-n, static_cast<std::int64_t>(std::floor(std::max(w_lo - kSlack, -1e9))));
              const auto wb = std::min<std::int64_t>(n, static_cast<std::int64_t>(std::ceil(std::min(w_hi + kSlack, 1e9))));
              std::optional<std::int64_t> first;
              hint_i = i;
              hint_j = j;
              for (std::int64_t w = wa; w <= wb && !first; ++w) {
                for (std::int64_t e = ea; e <= eb; ++e) {
                  const auto cell = point_cell(e, w);
                  if (cell && cell->face == home.face && cell->i == i && cell->j == j) {
                    first = scan_order(e, w);
                    break;
                  }
                }
              }
              if (first) {
                entry->first = *first;
                found.push_back(*entry);
              }
            }
          }
        }
        return finish();
      }
    }
  }

  std::unordered_set<CellId> seen;
  for (std::int64_t w = -n; w <= n; ++w) {
    for (std::int64_t e = -n; e <= n; ++e) {
      const auto cell = point_cell(e, w);
      if (!cell || !index.has_tree(cell->face, cell->i, cell->j)) continue;
      if (!seen.insert(pack_cell_id(cell->face, cell->i, cell->j)).second) continue;
      keep(*cell, scan_order(e, w));
    }
  }
  return finish();
}

}  // namespace quarn::core
