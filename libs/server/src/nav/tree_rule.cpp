/*
 * Prepares two lookups that let tree growth reject cells without searching veins or rivers each
 * time. Cells near veins are worked out in full beforehand, as a 256-bit mask for each 16 by 16
 * block that has any. Rivers get only a coarse map of buckets, and a cell in a marked bucket still
 * takes the exact river test.
 */
#include "tree_rule.hpp"

#include <algorithm>

#include "quarn/core/rivers.hpp"
#include "quarn/server/nav/grid_geometry.hpp"

namespace quarn::server::nav {

VeinCells::VeinCells() {
  for (auto& b : blocks_) b.assign(std::size_t{kBlockN} * kBlockN / 64, 0);
}

VeinCells cells_near_veins(const NavContext& nav) {
  VeinCells out;
  const PointGrid* veins = nav.vein_points.get();
  if (veins == nullptr) return out;
  std::vector<std::uint64_t> cells;
  const double total = kVeinTreeRadius + 2.0;
  auto consider = [&](const GridCell& g, const Vec3d& vein) {
    const Vec3d c = core::normalize_or_zero(cell_centre(g, kFineN));
    if (angle_between(vein, c) * kPlanetUnits < total) cells.push_back(pack_cell(g));
  };
  constexpr int kReach = 4;  // cells are at least 0.85 units wide; 2.6 units fit in 4
  for (const Vec3d& vein : veins->points) {
    const GridCell v = cell_of_point(vein, kFineN);
    // The lower bounds also keep the unsigned subtractions below from wrapping.
    if (v.i >= kReach && v.j >= kReach && v.i + kReach < kFineN && v.j + kReach < kFineN) {
      for (std::uint32_t j = v.j - kReach; j <= v.j + kReach; ++j)
        for (std::uint32_t i = v.i - kReach; i <= v.i + kReach; ++i) consider({i, j, v.face}, vein);
      continue;
    }
    // Near a face edge: sample the disc (0.3 units apart) so that cells of
    // the neighbouring faces are found too.
    const core::TangentFrame f = core::tangent_frame(vein);
    // Ten steps of 0.3 reach 3 units each way, past the 2.6 needed. The same cell comes up many
    // times, which is harmless because its bit is only ORed in.
    for (int a = -10; a <= 10; ++a)
      for (int b = -10; b <= 10; ++b)
        consider(cell_of_point(vein + (0.3 * a * f.t1 + 0.3 * b * f.t2) / kPlanetUnits, kFineN), vein);
  }
  // Sorted by block (the face, then the block's column and row), then gathered block by block.
  auto block_of = [](std::uint64_t id) { return VeinCells::block_id(unpack_cell(id)); };
  std::sort(cells.begin(), cells.end(), [&](std::uint64_t x, std::uint64_t y) { return block_of(x) < block_of(y); });
  for (const std::uint64_t id : cells) {
    const GridCell g = unpack_cell(id);
    const std::uint64_t block = VeinCells::block_id(g);
    // Sorting put each block's cells side by side, so comparing with the last id opens one mask
    // per block and keeps ids_ ascending and in step with masks_.
    if (out.ids_.empty() || out.ids_.back() != block) {
      out.ids_.push_back(block);
      out.masks_.push_back({});
      set_bit(out.blocks_[g.face], VeinCells::kBlockN, g.i / 16, g.j / 16);
    }
    // Cell (37, 22) is in block (2, 1) at bit 6 * 16 + 5 = 101, which is bit 37 of word 1.
    const std::size_t bit = (g.j % 16) * 16 + g.i % 16;
    out.masks_.back()[bit >> 6] |= std::uint64_t{1} << (bit & 63);
  }
  return out;
}

RiverCellTest::RiverCellTest(const core::RiverIndex* rivers) : rivers_(rivers) {
  if (rivers_ == nullptr) return;
  constexpr std::uint32_t kN = 1024;
  for (auto& f : near_) f.assign(std::size_t{kN} * kN / 64, 0);
  // Must use the same margin and scale as the exact test in hits, or the map could rule out cells
  // that test would reject.
  const int reach = core::river_scan_reach(*rivers_, kRiverTreeMargin, core::kRiverScale);
  for (const auto& [key, pairs] : rivers_->buckets) {
    if (pairs.empty()) continue;
    // The key packs face, column and row: (2 << 48) | (5 << 24) | 7 is face 2, column 5, row 7.
    const auto face = static_cast<std::uint8_t>((key >> 48) & 0xFF);
    const auto col = static_cast<int>((key >> 24) & 0xFFFFFF);
    const auto row = static_cast<int>(key & 0xFFFFFF);
    if (face >= kFaces) continue;
    // Every bucket from which a point test reaches this one.
    for (int r = std::max(row - reach, 0); r <= std::min(row + reach, int{kN} - 1); ++r)
      for (int c = std::max(col - reach, 0); c <= std::min(col + reach, int{kN} - 1); ++c)
        set_bit(near_[face], kN, static_cast<std::uint32_t>(c), static_cast<std::uint32_t>(r));
  }
}

bool RiverCellTest::hits(const GridCell& cell) const {
  // The null check comes first because near_ is not sized without rivers. A bucket spans 16 cells
  // each way, so cell column 100 falls in bucket column 6.
  if (rivers_ == nullptr || !test_bit(near_[cell.face], 1024, cell.i >> 4, cell.j >> 4)) return false;
  return core::river_hit_at(*rivers_, cell_centre(cell, kFineN), kRiverTreeMargin, core::kRiverScale, 0.0);
}

}  // namespace quarn::server::nav
