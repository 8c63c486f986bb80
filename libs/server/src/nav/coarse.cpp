/*
 * Derives the coarse walkability grid from the finished fine bitmap and cuts out windows of cells
 * for display or inspection by callers. derive_nav_coarse shrinks each face on its own thread,
 * labels connected regions over all faces together, and installs the grid once it is complete.
 * nav_region_snapshot reads either resolution from the shared context and returns each cell's
 * corners with its walkable flag. It stays on the face under the centre and does not continue
 * across a face edge.
 */
#include "quarn/server/nav/coarse.hpp"

#include <algorithm>
#include <cmath>

#include "fan_out.hpp"
#include "quarn/core/cube.hpp"
#include "quarn/core/log.hpp"
#include "quarn/server/nav/bitmap_passes.hpp"
#include "quarn/server/nav/grid_geometry.hpp"
#include "quarn/server/nav/walkability.hpp"

namespace quarn::server::nav {
namespace {

// Converts with saturation, since casting a double outside the target range is undefined; negative
// values and NaN give 0.
std::uint32_t to_u32(double x) {
  if (!(x > 0.0)) return 0;
  return x >= 4294967295.0 ? 4294967295u : static_cast<std::uint32_t>(x);
}

struct Range {
  std::uint32_t lo, hi;
};

// Column (or row) range of the window along one face axis.
Range window(double t, double f, std::uint32_t n, std::uint64_t side) {
  // The range is half open and clipped to the face: t 0.5, f 0.25 and n 100 give columns 25 to 74,
  // held as {25, 75}.
  Range r{to_u32(std::floor(std::max(t - f, 0.0) * n)), std::min(n, to_u32(std::ceil(std::min(t + f, 1.0) * n)))};
  if (r.hi <= r.lo) return {0, 0};
  // Too wide a range shrinks to `side` cells around the one holding t: with side 5 the range above
  // becomes {48, 53}. Near the upper edge it is cut short instead of shifted back, and side 0
  // leaves it empty.
  if (side < r.hi - r.lo) {
    const std::uint32_t half = static_cast<std::uint32_t>(side / 2);
    const std::uint32_t c = std::clamp(to_u32(std::floor(t * n)), r.lo, r.hi - 1);
    const std::uint32_t start = std::max(r.lo, c < half ? 0u : c - half);
    r = {start, static_cast<std::uint32_t>(std::min<std::uint64_t>(r.hi, std::uint64_t{start} + side))};
  }
  return r;
}

core::Vec3d corner(std::uint8_t face, double u, double v) { return *core::face_uv_to_dir(face, u, v); }

// Connected regions of the walkable coarse cells under the search's moves:
// side steps inside a face (a diagonal needs both side cells, so it adds
// nothing) and every neighbour step across a face edge.
std::vector<std::uint32_t> coarse_regions(const CoarseGrid& grid) {
  constexpr std::size_t kPerFace = std::size_t{kCoarseN} * kCoarseN;
  auto index = [](const GridCell& c) { return c.face * kPerFace + std::size_t{c.j} * kCoarseN + c.i; };
  std::vector<std::uint32_t> parent(kFaces * kPerFace);
  for (std::size_t k = 0; k < parent.size(); ++k) parent[k] = static_cast<std::uint32_t>(k);
  // Halves the path while climbing, which keeps later lookups short.
  auto find = [&parent](std::uint32_t x) {
    while (parent[x] != x) x = parent[x] = parent[parent[x]];
    return x;
  };
  auto join = [&](const GridCell& a, const GridCell& b) {
    const std::uint32_t x = find(static_cast<std::uint32_t>(index(a))), y = find(static_cast<std::uint32_t>(index(b)));
    // The larger root goes under the smaller one, so links lead only to lower indices and can't
    // form a cycle.
    if (x != y) parent[std::max(x, y)] = std::min(x, y);
  };
  for (std::uint8_t f = 0; f < kFaces; ++f) {
    for (std::uint32_t j = 0; j < kCoarseN; ++j) {
      for (std::uint32_t i = 0; i < kCoarseN; ++i) {
        const GridCell c{i, j, f};
        if (!grid.walkable(c)) continue;
        // Looking towards higher i and j is enough, as the lower neighbours made the same join
        // when they were visited.
        if (i + 1 < kCoarseN && grid.walkable({i + 1, j, f})) join(c, {i + 1, j, f});
        if (j + 1 < kCoarseN && grid.walkable({i, j + 1, f})) join(c, {i, j + 1, f});
        if (i == 0 || j == 0 || i + 1 == kCoarseN || j + 1 == kCoarseN)
          for (const Neighbour& nb : cell_neighbours(c, kCoarseN))
            if (nb.valid && nb.cell.face != f && grid.walkable(nb.cell)) join(c, nb.cell);
      }
    }
  }
  // Flattens the links so that readers can compare entries without searching for a root.
  for (std::uint32_t k = 0; k < parent.size(); ++k) parent[k] = find(k);
  return parent;
}

}  // namespace

// Does nothing when the grid exists already or the fine bitmap is not installed yet, so
// build_nav_fine has to come first.
void derive_nav_coarse(NavContext& nav) {
  if (nav_coarse_ready(nav)) return;
  const auto fine = nav.fine.get();
  if (!fine) return;
  auto grid = std::make_shared<CoarseGrid>();
  grid->faces = for_each_face<std::vector<std::uint64_t>>("nav-coarse", [&](std::uint8_t f) {
    return derive_coarse_face(fine->face(f), kFineN, kCoarseBlock, kCoarseThreshold);
  });
  // Needs the faces filled in, as it asks the grid itself which cells are walkable.
  grid->region = coarse_regions(*grid);
  std::uint64_t walkable = 0;
  for (const auto& face : grid->faces) walkable += count_set_bits(face);
  nav.coarse_walkable.store(walkable);
  nav.coarse.install(std::move(grid));
  core::log("quarn_server")->info("nav: coarse derivato dal fine ({}² × 6 celle, {} percorribili)", kCoarseN, walkable);
}

bool nav_coarse_ready(const NavContext& nav) { return nav.coarse.ready(); }

std::vector<NavRegionCell> nav_region_snapshot(const NavContext& nav, const core::Vec3d& centre, bool fine,
                                               std::uint64_t max_cells, double radius) {
  std::vector<NavRegionCell> out;
  const core::Vec3d n = core::normalize_or_zero(centre);
  if (n == core::Vec3d(0.0)) return out;
  const core::FaceUv fuv = core::dir_to_face_uv(n);
  const std::uint32_t N = fine ? kFineN : kCoarseN;
  const double share = radius / kHalfPi;
  const double f = share > 0.0 ? std::min(share, 1.0) : 0.0;  // NaN gives 0
  // The side is the root rounded down, so the window can't exceed max_cells: 1000 allows 31 by 31,
  // which is 961 cells.
  const auto side = static_cast<std::uint64_t>(std::floor(std::sqrt(static_cast<double>(max_cells))));
  const Range cols = window(fuv.u, f, N, side);
  const Range rows = window(fuv.v, f, N, side);
  if (cols.hi <= cols.lo || rows.hi <= rows.lo) return out;

  // Taken once, so every cell of the snapshot comes from the same grid; while none is installed,
  // coarse cells are reported as not walkable.
  std::shared_ptr<const CoarseGrid> coarse;
  if (!fine) coarse = nav.coarse.get();
  out.reserve(std::size_t{cols.hi - cols.lo} * (rows.hi - rows.lo));
  for (std::uint32_t y = rows.lo; y < rows.hi; ++y) {
    for (std::uint32_t x = cols.lo; x < cols.hi; ++x) {
      const GridCell c{x, y, fuv.face};
      bool walkable = false;
      if (fine)
        walkable = cell_walkable(nav, c);
      else if (coarse)
        walkable = coarse->walkable(c);
      const double u0 = static_cast<double>(x) / N, u1 = static_cast<double>(x + 1) / N;
      const double v0 = static_cast<double>(y) / N, v1 = static_cast<double>(y + 1) / N;
      // The corners go round the cell in order, ready to be drawn as an outline.
      out.push_back({{corner(c.face, u0, v0), corner(c.face, u1, v0), corner(c.face, u1, v1), corner(c.face, u0, v1)},
                     static_cast<std::uint8_t>(walkable ? 1 : 0)});
    }
  }
  return out;
}

}  // namespace quarn::server::nav
