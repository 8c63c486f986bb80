#pragma once
// Cells of the cube-sphere grids as seen by navigation: the cell of a point,
// a cell's centre, the eight neighbours of a cell (across face edges too),
// and the marking of blocked discs on fine bitmaps. Pure functions.

#include <array>
#include <cmath>
#include <cstdint>
#include <optional>

#include "quarn/core/cube.hpp"
#include "quarn/core/vec.hpp"
#include "quarn/server/nav/grid.hpp"

namespace quarn::server::nav {

using core::Vec3d;
using core::angle_between;

// Cell of a (not necessarily normalised) point on the grid of n cells per face edge.
GridCell cell_of_point(const Vec3d& p, std::uint32_t n);
// Centre direction of a cell; a face above 5 is a programming error.
Vec3d cell_centre(const GridCell& c, std::uint32_t n);
// unit(c + d * (cos(theta) t1 + sin(theta) t2)).
Vec3d offset_point(const Vec3d& c, const core::TangentFrame& f, double d, double theta);

// The cells of many nearby points on a grid with an edge table (626 or a
// power of two, core::FaceGridEdges) without normalising them or an
// arctangent: the gnomonic ratios of an unnormalised point on the face of
// `near` (equal to the normalised point's beyond rounding) give its cell from
// the table. Nothing when the point leaves that face or a ratio lies within
// the table's guard of an edge: the caller's own rule decides those.
class TableCells {
 public:
  TableCells(const Vec3d& near, std::uint32_t n)
      : face_(core::dir_to_face_ratio(near).face), axes_(*core::face_axes(face_)), edges_(*core::FaceGridEdges::of(n)),
        hint_i_(n / 2), hint_j_(n / 2) {}
  std::optional<GridCell> cell(const Vec3d& p) {
    constexpr double kOnFace = 1.0 - 1e-9;
    constexpr double kRatioMargin = 1e-12;
    const double wn = core::dot3(axes_.n, p);
    const double ru = core::dot3(axes_.u, p) / wn, rv = core::dot3(axes_.v, p) / wn;
    if (!(wn > 0.0 && std::fabs(ru) < kOnFace && std::fabs(rv) < kOnFace)) return std::nullopt;
    const auto i = edges_.clear_index(ru, kRatioMargin, hint_i_);
    const auto j = edges_.clear_index(rv, kRatioMargin, hint_j_);
    if (!i || !j) return std::nullopt;
    hint_i_ = *i;
    hint_j_ = *j;
    return GridCell{*i, *j, face_};
  }

 private:
  std::uint8_t face_;
  core::FaceAxes axes_;
  const core::FaceGridEdges& edges_;
  std::uint32_t hint_i_, hint_j_;
};

struct Neighbour {
  bool valid = false;  // false when the step stayed inside the cell itself
  GridCell cell;
};
// Entry k is the step (i, j) += kNeighbourStep[k]: k * 45 degrees around the
// cell in the face's own axes, even k along an axis, odd k diagonal between
// entries k - 1 and k + 1. A step beyond a face edge lands on the adjacent
// face (two diagonal steps near a cube corner may land on one cell).
inline constexpr int kNeighbourStep[8][2] = {{1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}, {-1, -1}, {0, -1}, {1, -1}};
// The neighbours of a cell on the face's border row or column (any cell will do).
std::array<Neighbour, 8> border_cell_neighbours(const GridCell& c, std::uint32_t n);
// Inline for the cells off the border, whose steps all stay on the face: a
// path search asks for every cell it expands.
inline std::array<Neighbour, 8> cell_neighbours(const GridCell& c, std::uint32_t n) {
  if (c.i == 0 || c.j == 0 || c.i + 1 >= n || c.j + 1 >= n) return border_cell_neighbours(c, n);
  std::array<Neighbour, 8> out;
  for (int k = 0; k < 8; ++k)
    out[k] = {true, {static_cast<std::uint32_t>(static_cast<int>(c.i) + kNeighbourStep[k][0]),
                     static_cast<std::uint32_t>(static_cast<int>(c.j) + kNeighbourStep[k][1]), c.face}};
  return out;
}

// Marks every fine cell that holds a sample point (a third of a cell apart)
// within `radius` planet units of `centre`. Bits are set atomically: several
// threads may stamp one bitmap at once.
void stamp_blocked_disc(FineBitmap& bitmaps, const Vec3d& centre, double radius);

}  // namespace quarn::server::nav
