#pragma once
// Cube-sphere geometry of the planet: six faces with an equiangular gnomonic
// projection, quadtree tile keys and packed cell ids. Client and server must
// derive the same face, u, v, tile and cell from the same direction, so every
// function evaluates in double precision in one fixed order. All functions are
// pure and allocation-free; any thread may call them.

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "quarn/core/vec.hpp"

namespace quarn::core {

inline constexpr double PLANET_RADIUS = 12742.0;
inline constexpr double kQuarterPi = 0.7853981633974483;
inline constexpr double kHalfPi = 1.5707963267948966;
inline constexpr std::uint32_t kFineCellsPerEdge = 16384;

// Outward normal N (the face centre), and the axes U and V along which u and v grow.
struct FaceAxes {
  Vec3d n, u, v;
};

// The six-row face table; nullopt for a face above 5.
std::optional<FaceAxes> face_axes(std::uint8_t face);

struct FaceUv {
  std::uint8_t face = 0;
  double u = 0.0;
  double v = 0.0;
};

struct TileKey {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint8_t face = 0;
  std::uint8_t level = 0;
  bool operator==(const TileKey&) const = default;
};

// Children in quadtree order: (2x, 2y), (2x+1, 2y), (2x, 2y+1), (2x+1, 2y+1).
std::array<TileKey, 4> tile_children(const TileKey& key);

// Bits 48-55 face, 24-47 column (along u), 0-23 row (along v). Bits 56-63 are ignored.
using CellId = std::uint64_t;

inline constexpr CellId pack_cell_id(std::uint8_t face, std::uint32_t column, std::uint32_t row) {
  return (static_cast<std::uint64_t>(face) << 48) | (static_cast<std::uint64_t>(column & 0xFFFFFF) << 24) |
         static_cast<std::uint64_t>(row & 0xFFFFFF);
}
inline constexpr std::uint8_t cell_face(CellId id) { return static_cast<std::uint8_t>((id >> 48) & 0xFF); }
inline constexpr std::uint32_t cell_column(CellId id) { return static_cast<std::uint32_t>((id >> 24) & 0xFFFFFF); }
inline constexpr std::uint32_t cell_row(CellId id) { return static_cast<std::uint32_t>(id & 0xFFFFFF); }

// Unit direction of (face, u, v); nullopt for a face above 5.
std::optional<Vec3d> face_uv_to_dir(std::uint8_t face, double u, double v);

// Face by the largest absolute component (ties toward x, then y); u and v
// clamped to [0, 1]. d need not be normalised but must not be zero.
FaceUv dir_to_face_uv(const Vec3d& d);

// Face of d (as dir_to_face_uv picks it) and the gnomonic ratios (U.d)/(N.d)
// and (V.d)/(N.d), before the arctangent that turns them into u and v.
struct FaceRatio {
  std::uint8_t face = 0;
  double a = 0.0;
  double b = 0.0;
};
FaceRatio dir_to_face_ratio(const Vec3d& d);
// Index of a ratio's face coordinate on n cells per edge: trunc(clamp(u, 0,
// 1) * n) with u from dir_to_face_uv (n when u is 1).
std::uint32_t face_grid_index(double ratio, std::uint32_t n);

// The cell edges of a power-of-two grid (512 ... 16384 cells per face edge)
// or of the 626 grid as gnomonic ratios: edge k is where the face coordinate
// reaches k / n (k / 626 rounded, 1e-16 off, far inside the guard). For
// callers that place many points without normalising them (a ratio needs no
// normalisation) and want face_grid_index's answer: a ratio farther than a
// guard of 1e-9 from every edge has its index decided by the table alone, as
// u * n changes by at least 0.16 n per unit of ratio (|ratio| <= 1), so such a
// ratio lies at least 8e-8 cells from an edge, far beyond the rounding of the
// arctangent rule (about n * 1e-16 cells).
class FaceGridEdges {
 public:
  // The table of a grid, made on first use; nullptr for other grids.
  static const FaceGridEdges* of(std::uint32_t n);
  // The index of every ratio within `margin` of `ratio` (face_grid_index's
  // answer for all of them), or nullopt when a cell edge lies that close;
  // searched from `hint`, the index of a nearby ratio (any index will do).
  // Inline: lattice walks call it twice a point.
  std::optional<std::uint32_t> clear_index(double ratio, double margin, std::uint32_t hint) const {
    if (!(ratio >= -1.0 && ratio <= 1.0)) return std::nullopt;
    // k: edge k <= ratio < edge k + 1 (or k = 0 below edge 1).
    std::uint32_t k = hint < n_ ? hint : n_;
    const double* edge = edge_.data();
    while (k > 0 && edge[k] > ratio) --k;
    while (k < n_ && edge[k + 1] <= ratio) ++k;
    const double guard = margin + kGuard;
    if (std::fabs(ratio - edge[k]) < guard || (k < n_ && std::fabs(edge[k + 1] - ratio) < guard)) return std::nullopt;
    return k;
  }
  // Edge k (0 ... n) as a ratio: -1 at k = 0, 1 at k = n.
  double edge(std::uint32_t k) const { return edge_[k]; }

 private:
  explicit FaceGridEdges(std::uint32_t n);
  static constexpr double kGuard = 1e-9;
  std::uint32_t n_;
  std::vector<double> edge_;
};

struct Uv {
  double u = 0.0;
  double v = 0.0;
};
// Unclamped face coordinates of d on a given face; nullopt when d is not in
// front of it (N . d <= 1e-6) or the face is above 5.
std::optional<Uv> project_to_face(std::uint8_t face, const Vec3d& d);

// Angle subtended by a tile edge: (pi/2) * 2^-(level & 31).
double tile_span(std::uint8_t level);
// 2^-(level & 31), the tile's width in face coordinates.
double tile_size(std::uint8_t level);

std::optional<Vec3d> tile_center_dir(const TileKey& key);
// Centre of a fine cell (16384 per face edge).
std::optional<Vec3d> cell_center_dir(CellId id);
// Centre of cell (i, j) of the grid with n cells per face edge: exactly
// face_uv_to_dir(face, (i + 0.5) / n, (j + 0.5) / n), with the tangents of
// the power-of-two grids taken from a table. The zero vector for a face above 5.
Vec3d grid_cell_centre(std::uint8_t face, std::uint32_t i, std::uint32_t j, std::uint32_t n);

// Cell of d on the grid with n cells per face edge (n = 16384 gives a fine CellId).
std::uint64_t cell_id_at(const Vec3d& d, std::uint32_t n);

struct TangentFrame {
  Vec3d t1, t2;
};
// Reference axis +Y, or +X when |n.y| >= 0.9; t1 = normalize(R x n); t2 = n x t1.
TangentFrame tangent_frame(const Vec3d& n);

// 64 unit points on a golden-angle spiral over the disc of `radius` game units.
std::array<Vec3d, 64> disc_sample_points(const Vec3d& centre, double radius);

}  // namespace quarn::core

template <>
struct std::hash<quarn::core::TileKey> {
  std::size_t operator()(const quarn::core::TileKey& k) const noexcept {
    std::uint64_t h = (static_cast<std::uint64_t>(k.x) << 32) ^ k.y;
    h ^= (static_cast<std::uint64_t>(k.face) << 56) ^ (static_cast<std::uint64_t>(k.level) << 48);
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    return static_cast<std::size_t>(h);
  }
};
