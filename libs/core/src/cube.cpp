/*
 * Maps directions to cells on the six faces of a cube and back. On the way in, dir_to_face_ratio
 * picks the face and two tangent ratios, and face_coord turns a ratio into a 0..1 coordinate by
 * its angle; on the way back, face_tangent undoes that and dir_from_tangents rebuilds the unit
 * vector. Tiles and packed cell ids are built on these steps. Tangent tables for common grid sizes
 * are made on first request and then shared for the rest of the run.
 */
#include "quarn/core/cube.hpp"

#include <cmath>
#include <vector>

#include "quarn/core/saturate.hpp"

namespace quarn::core {
namespace {

// Normal n, then the in-plane axes u and v, with u x v = n. Face numbers index this table, and
// dir_to_face_ratio relies on the order +x, -x, +y, -y, +z, -z.
constexpr std::array<FaceAxes, 6> kFaces{{
    {{1, 0, 0}, {0, 0, -1}, {0, 1, 0}},
    {{-1, 0, 0}, {0, 0, 1}, {0, 1, 0}},
    {{0, 1, 0}, {1, 0, 0}, {0, 0, -1}},
    {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}},
    {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}},
    {{0, 0, -1}, {-1, 0, 0}, {0, 1, 0}},
}};

// Equal steps in the result are equal angles, not equal distances on the face: -1 gives 0, 0 gives
// 0.5 and 1 gives 1.
double face_coord(double a) { return (std::atan(a) / kQuarterPi + 1.0) * 0.5; }

// NaN (from a zero or non-finite direction) becomes 0, so callers that turn u
// and v into indices always stay on the face.
double clamp01(double x) {
  if (!(x >= 0.0)) return 0.0;
  if (x > 1.0) return 1.0;
  return x;
}

// tan(((u + u) - 1) * pi/4): the gnomonic coordinate of face coordinate u.
double face_tangent(double u) { return std::tan(((u + u) - 1.0) * kQuarterPi); }

// p is at least 1 long, because u and v are at right angles to the unit vector n, so the division
// never meets zero.
Vec3d dir_from_tangents(const FaceAxes& f, double ta, double tb) {
  const Vec3d p{f.n.x + ta * f.u.x + tb * f.v.x, f.n.y + ta * f.u.y + tb * f.v.y, f.n.z + ta * f.u.z + tb * f.v.z};
  return p * (1.0 / std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z));
}

// face_tangent of every cell centre of the power-of-two grids, made on first use.
struct CentreTangents {
  explicit CentreTangents(std::uint32_t n) : tan(n) {
    for (std::uint32_t i = 0; i < n; ++i) tan[i] = face_tangent((static_cast<double>(i) + 0.5) / static_cast<double>(n));
  }
  std::vector<double> tan;
};
// Function-local statics are built once even when threads race, and the pointer stays valid until
// program exit. For other sizes the caller computes the tangents directly.
const CentreTangents* centre_tangents(std::uint32_t n) {
  switch (n) {
    case 512: { static const CentreTangents t(512); return &t; }
    case 1024: { static const CentreTangents t(1024); return &t; }
    case 2048: { static const CentreTangents t(2048); return &t; }
    case 4096: { static const CentreTangents t(4096); return &t; }
    case 8192: { static const CentreTangents t(8192); return &t; }
    case 16384: { static const CentreTangents t(16384); return &t; }
    default: return nullptr;
  }
}

}  // namespace

// n cells have n + 1 edges, from about -1 at k = 0 to about 1 at k = n.
FaceGridEdges::FaceGridEdges(std::uint32_t n) : n_(n), edge_(n + 1) {
  for (std::uint32_t k = 0; k <= n; ++k) edge_[k] = face_tangent(static_cast<double>(k) / static_cast<double>(n));
}

const FaceGridEdges* FaceGridEdges::of(std::uint32_t n) {
  switch (n) {
    case 626: { static const FaceGridEdges e(626); return &e; }
    case 512: { static const FaceGridEdges e(512); return &e; }
    case 1024: { static const FaceGridEdges e(1024); return &e; }
    case 2048: { static const FaceGridEdges e(2048); return &e; }
    case 4096: { static const FaceGridEdges e(4096); return &e; }
    case 8192: { static const FaceGridEdges e(8192); return &e; }
    case 16384: { static const FaceGridEdges e(16384); return &e; }
    default: return nullptr;
  }
}

// A ratio of 1 gives n itself, one past the last cell, so a caller that needs an index must cap it
// as cell_id_at does.
std::uint32_t face_grid_index(double ratio, std::uint32_t n) {
  return saturating_cast<std::uint32_t>(clamp01(face_coord(ratio)) * static_cast<double>(n));
}

// The largest component picks the face, ties going to x and then y, so w is positive and both
// ratios lie in -1..1: (2, 1, 0) gives face 0 with ratios 0 and 0.5. A zero vector lands on face 1
// with NaN ratios, which clamp01 later turns into 0.
FaceRatio dir_to_face_ratio(const Vec3d& d) {
  const double ax = std::fabs(d.x), ay = std::fabs(d.y), az = std::fabs(d.z);
  std::uint8_t face;
  if (ax >= ay && ax >= az) {
    face = d.x > 0.0 ? 0 : 1;
  } else if (ay >= ax && ay >= az) {
    face = d.y > 0.0 ? 2 : 3;
  } else {
    face = d.z > 0.0 ? 4 : 5;
  }
  const FaceAxes& f = kFaces[face];
  const double w = dot3(f.n, d);
  return {face, dot3(f.u, d) / w, dot3(f.v, d) / w};
}

std::optional<FaceAxes> face_axes(std::uint8_t face) {
  if (face > 5) return std::nullopt;
  return kFaces[face];
}

std::array<TileKey, 4> tile_children(const TileKey& k) {
  const auto l = static_cast<std::uint8_t>(k.level + 1);
  return {{{2 * k.x, 2 * k.y, k.face, l},
           {2 * k.x + 1, 2 * k.y, k.face, l},
           {2 * k.x, 2 * k.y + 1, k.face, l},
           {2 * k.x + 1, 2 * k.y + 1, k.face, l}}};
}

std::optional<Vec3d> face_uv_to_dir(std::uint8_t face, double u, double v) {
  if (face > 5) return std::nullopt;
  return dir_from_tangents(kFaces[face], face_tangent(u), face_tangent(v));
}

// Table and fallback evaluate the same expression, so the path taken doesn't change the result. A
// face above 5 gives the zero vector.
Vec3d grid_cell_centre(std::uint8_t face, std::uint32_t i, std::uint32_t j, std::uint32_t n) {
  if (const CentreTangents* t = centre_tangents(n); t != nullptr && i < n && j < n && face <= 5)
    return dir_from_tangents(kFaces[face], t->tan[i], t->tan[j]);
  const double nd = static_cast<double>(n);
  return face_uv_to_dir(face, (static_cast<double>(i) + 0.5) / nd, (static_cast<double>(j) + 0.5) / nd)
      .value_or(Vec3d(0.0));
}

FaceUv dir_to_face_uv(const Vec3d& d) {
  const FaceRatio r = dir_to_face_ratio(d);
  return {r.face, clamp01(face_coord(r.a)), clamp01(face_coord(r.b))};
}

std::optional<Uv> project_to_face(std::uint8_t face, const Vec3d& d) {
  if (face > 5) return std::nullopt;
  const FaceAxes& f = kFaces[face];
  const double w = dot3(f.n, d);
  // Written as a negation so that NaN is refused too, along with directions beside or behind the
  // face. The result isn't clamped: (1, 2, 0) on face 0 gives a v of about 1.2.
  if (!(w > 1e-6)) return std::nullopt;
  return Uv{face_coord(dot3(f.u, d) / w), face_coord(dot3(f.v, d) / w)};
}

double tile_size(std::uint8_t level) { return std::ldexp(1.0, -static_cast<int>(level & 31)); }

double tile_span(std::uint8_t level) { return kHalfPi * tile_size(level); }

std::optional<Vec3d> tile_center_dir(const TileKey& key) {
  const double s = tile_size(key.level);
  const double xs = static_cast<double>(key.x) * s;
  const double ys = static_cast<double>(key.y) * s;
  return face_uv_to_dir(key.face, (s + xs + xs) * 0.5, (s + ys + ys) * 0.5);
}

std::optional<Vec3d> cell_center_dir(CellId id) {
  if (cell_face(id) > 5) return std::nullopt;
  return grid_cell_centre(cell_face(id), cell_column(id), cell_row(id), 16384);
}

std::uint64_t cell_id_at(const Vec3d& d, std::uint32_t n) {
  const FaceRatio f = dir_to_face_ratio(normalize_or_zero(d));
  std::uint32_t column = face_grid_index(f.a, n);
  std::uint32_t row = face_grid_index(f.b, n);
  // Without this test n - 1 would wrap when n is 0. The packed id isn't given n, and
  // cell_center_dir reads ids as cells of the 16384 grid.
  if (n > 0) {
    if (column > n - 1) column = n - 1;
    if (row > n - 1) row = n - 1;
  }
  return pack_cell_id(f.face, column, row);
}

TangentFrame tangent_frame(const Vec3d& n) {
  // The reference axis switches to x near the poles, where y would be almost parallel to n and the
  // cross product close to zero.
  const Vec3d r = std::fabs(n.y) >= 0.9 ? Vec3d{1, 0, 0} : Vec3d{0, 1, 0};
  const Vec3d t1 = normalize_or_zero(cross3(r, n));
  return {t1, cross3(n, t1)};
}

std::array<Vec3d, 64> disc_sample_points(const Vec3d& centre, double radius) {
  const Vec3d n = normalize_or_zero(centre);
  const TangentFrame tf = tangent_frame(n);
  std::array<Vec3d, 64> out;
  for (int k = 0; k < 64; ++k) {
    const double theta = static_cast<double>(k) * 2.399963229728653;
    // The square root spreads the points evenly by area, from about 0.09 of the radius at k = 0 to
    // 0.996 at k = 63. Dividing by PLANET_RADIUS turns arc length into the angle by which n is
    // tilted towards g.
    const double rho = std::sqrt((static_cast<double>(k) + 0.5) * 0.015625) * radius / PLANET_RADIUS;
    const Vec3d g = std::cos(theta) * tf.t1 + std::sin(theta) * tf.t2;
    out[static_cast<std::size_t>(k)] = normalize_or_zero(std::cos(rho) * n + std::sin(rho) * g);
  }
  return out;
}

}  // namespace quarn::core
