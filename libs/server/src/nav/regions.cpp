#include "quarn/server/nav/regions.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <numeric>
#include <unordered_map>

#include "fan_out.hpp"
#include "quarn/core/hash.hpp"
#include "quarn/server/nav/grid_geometry.hpp"

namespace quarn::server::nav {
namespace {

constexpr std::uint32_t kBlock = kFineN / kCoarseN;  // 32
constexpr std::size_t kCellsPerFace = std::size_t{kCoarseN} * kCoarseN;

std::size_t coarse_index(const GridCell& coarse) {
  return coarse.face * kCellsPerFace + std::size_t{coarse.j} * kCoarseN + coarse.i;
}

// Union-find over component numbers.
class Joins {
 public:
  explicit Joins(std::size_t n) : parent_(n) { std::iota(parent_.begin(), parent_.end(), std::uint32_t{0}); }
  std::uint32_t find(std::uint32_t x) {
    while (parent_[x] != x) {
      parent_[x] = parent_[parent_[x]];
      x = parent_[x];
    }
    return x;
  }
  void join(std::uint32_t a, std::uint32_t b) {
    a = find(a);
    b = find(b);
    if (a != b) parent_[std::max(a, b)] = std::min(a, b);
  }
  std::vector<std::uint32_t>& parents() { return parent_; }

 private:
  std::vector<std::uint32_t> parent_;
};

// Blocked cells of the view grouped by coarse cell, as row masks.
using BlockedRows = std::unordered_map<std::uint64_t, std::array<std::uint32_t, 32>>;

BlockedRows blocked_rows(const WalkView& view, std::array<std::uint64_t, kFaces>& digest) {
  BlockedRows out;
  digest.fill(0);
  for (const std::uint64_t id : *view.blocked) {
    const GridCell c = unpack_cell(id);
    if (c.face >= kFaces || c.i >= kFineN || c.j >= kFineN) continue;
    auto& rows = out[pack_cell({c.i / kBlock, c.j / kBlock, c.face})];
    rows[c.j % kBlock] |= std::uint32_t{1} << (c.i % kBlock);
    digest[c.face] += core::splitmix_next(id);  // the same cells in any order give the same sum
  }
  return out;
}

// Row masks (bit set = not walkable) of a coarse cell from the bitmap and
// the blocked cells.
void block_masks(const FineBitmap& fine, const std::array<std::uint32_t, 32>* blocked, const GridCell& coarse,
                 std::uint32_t (&rows)[32]) {
  const auto words = fine.face(coarse.face);
  for (std::uint32_t y = 0; y < kBlock; ++y) {
    const std::size_t bit = std::size_t{coarse.j * kBlock + y} * kFineN + std::size_t{coarse.i} * kBlock;
    rows[y] = static_cast<std::uint32_t>(words[bit >> 6] >> (bit & 63));
    if (blocked != nullptr) rows[y] |= (*blocked)[y];
  }
}

}  // namespace

// Local components and region numbering of one face, in coarse cell order.
struct FaceRegions {
  std::vector<std::uint32_t> first;  // per coarse cell of the face, local to the face
  std::uint32_t count = 0;
  std::vector<std::uint32_t> parent;  // union-find over the face's components
};

namespace {

FaceRegions face_regions(const FineBitmap& fine, const BlockedRows& blocked, std::uint8_t face) {
  FaceRegions out;
  out.first.resize(kCellsPerFace);
  std::vector<BlockComponents> below, here;
  below.reserve(kCoarseN);
  here.reserve(kCoarseN);
  std::vector<std::uint32_t> below_first(kCoarseN), here_first(kCoarseN);
  Joins joins(0);
  auto& parent = joins.parents();
  for (std::uint32_t cj = 0; cj < kCoarseN; ++cj) {
    here.clear();
    for (std::uint32_t ci = 0; ci < kCoarseN; ++ci) {
      const GridCell coarse{ci, cj, face};
      std::uint32_t rows[32];
      const auto it = blocked.empty() ? blocked.end() : blocked.find(pack_cell(coarse));
      block_masks(fine, it == blocked.end() ? nullptr : &it->second, coarse, rows);
      const BlockComponents& b = here.emplace_back(rows);
      const std::uint32_t base = out.count;
      out.first[std::size_t{cj} * kCoarseN + ci] = base;
      here_first[ci] = base;
      out.count += b.count();
      for (std::uint32_t k = 0; k < b.count(); ++k) parent.push_back(base + k);
      if (ci > 0 && b.open() && here[ci - 1].open()) {
        joins.join(here_first[ci - 1], base);
      } else if (ci > 0) {
        const BlockComponents& left = here[ci - 1];
        for (std::uint32_t y = 0; y < kBlock; ++y) {
          const auto a = left.component(kBlock - 1, y), c = b.component(0, y);
          if (a && c) joins.join(here_first[ci - 1] + *a, base + *c);
        }
      }
      if (cj > 0 && b.open() && below[ci].open()) {
        joins.join(below_first[ci], base);
      } else if (cj > 0) {
        const BlockComponents& down = below[ci];
        for (std::uint32_t x = 0; x < kBlock; ++x) {
          const auto a = down.component(x, kBlock - 1), c = b.component(x, 0);
          if (a && c) joins.join(below_first[ci] + *a, base + *c);
        }
      }
    }
    std::swap(below, here);
    std::swap(below_first, here_first);
  }
  out.parent = std::move(parent);
  return out;
}

}  // namespace

BlockComponents::BlockComponents(const std::uint32_t (&rows)[32]) {
  if (std::all_of(std::begin(rows), std::end(rows), [](std::uint32_t r) { return r == 0; })) {
    count_ = 1;  // open ground, the common case
    open_ = true;
    return;
  }
  // Runs of walkable cells per row, joined with the runs they touch in the
  // row before; then numbered in order of their first run.
  std::uint16_t parent[512];
  std::uint16_t id_of[32][16];
  std::uint16_t runs = 0;
  auto find = [&parent](std::uint16_t x) {
    while (parent[x] != x) x = parent[x] = parent[parent[x]];
    return x;
  };
  for (std::uint32_t y = 0; y < 32; ++y) {
    std::uint32_t free = ~rows[y];
    std::uint8_t n = 0;
    while (free != 0) {
      const int lo = std::countr_zero(free);
      const int len = std::countr_one(free >> lo);
      const int hi = lo + len - 1;
      free &= len == 32 ? 0u : ~(((std::uint32_t{1} << len) - 1) << lo);
      runs_[y][n] = {static_cast<std::uint8_t>(lo), static_cast<std::uint8_t>(hi), 0};
      const std::uint16_t id = runs++;
      parent[id] = id;
      id_of[y][n] = id;
      if (y > 0) {
        for (std::uint8_t k = 0; k < runs_in_row_[y - 1]; ++k) {
          const Run& up = runs_[y - 1][k];
          if (up.lo <= hi && lo <= up.hi) {
            const std::uint16_t a = find(id), b = find(id_of[y - 1][k]);
            if (a != b) parent[std::max(a, b)] = std::min(a, b);
          }
        }
      }
      ++n;
    }
    runs_in_row_[y] = n;
  }
  std::uint16_t number[512];
  std::fill(number, number + runs, std::uint16_t{0xFFFF});
  for (std::uint32_t y = 0; y < 32; ++y) {
    for (std::uint8_t k = 0; k < runs_in_row_[y]; ++k) {
      const std::uint16_t root = find(id_of[y][k]);
      if (number[root] == 0xFFFF) number[root] = static_cast<std::uint16_t>(count_++);
      runs_[y][k].component = number[root];
    }
  }
}

std::optional<std::uint32_t> BlockComponents::component(std::uint32_t x, std::uint32_t y) const {
  if (open_) return 0;
  for (std::uint8_t k = 0; k < runs_in_row_[y]; ++k) {
    if (x < runs_[y][k].lo) break;
    if (x <= runs_[y][k].hi) return runs_[y][k].component;
  }
  return std::nullopt;
}

BlockComponents block_components(const FineRegions& regions, const GridCell& coarse) {
  std::uint32_t rows[32];
  const auto it = regions.blocked.find(pack_cell(coarse));
  block_masks(*regions.fine, it == regions.blocked.end() ? nullptr : &it->second, coarse, rows);
  return BlockComponents(rows);
}

std::optional<std::uint32_t> region_of(const FineRegions& regions, const GridCell& cell) {
  const GridCell coarse{cell.i / kBlock, cell.j / kBlock, cell.face};
  const auto local = block_components(regions, coarse).component(cell.i % kBlock, cell.j % kBlock);
  if (!local) return std::nullopt;
  return regions.region[regions.first[coarse_index(coarse)] + *local];
}

std::shared_ptr<const FineRegions> build_fine_regions(const WalkView& view, const FineRegions* previous) {
  const FineBitmap& fine = *view.fine;
  auto out = std::make_shared<FineRegions>();
  out->blocked_version = view.blocked_version;
  out->fine = view.fine;
  out->blocked = blocked_rows(view, out->blocked_digest);
  const BlockedRows& blocked = out->blocked;
  for_each_index("nav-regions", kFaces, kFaces, [&](std::size_t f) {
    if (previous != nullptr && previous->fine == view.fine && previous->blocked_digest[f] == out->blocked_digest[f])
      out->faces[f] = previous->faces[f];
    else
      out->faces[f] = std::make_shared<const FaceRegions>(face_regions(fine, blocked, static_cast<std::uint8_t>(f)));
  });

  out->first.resize(kFaces * kCellsPerFace + 1);
  std::uint32_t base = 0;
  std::array<std::uint32_t, kFaces> face_base{};
  for (int f = 0; f < kFaces; ++f) {
    face_base[f] = base;
    for (std::size_t c = 0; c < kCellsPerFace; ++c) out->first[f * kCellsPerFace + c] = base + out->faces[f]->first[c];
    base += out->faces[f]->count;
  }
  out->first.back() = base;
  Joins joins(base);
  auto& parent = joins.parents();
  for (int f = 0; f < kFaces; ++f)
    for (std::uint32_t k = 0; k < out->faces[f]->count; ++k) parent[face_base[f] + k] = face_base[f] + out->faces[f]->parent[k];

  // Across face edges: every step the search may take from an edge cell,
  // gathered per edge on several threads, then joined.
  std::array<std::vector<std::pair<std::uint32_t, std::uint32_t>>, kFaces * 4> crossings;
  for_each_index("nav-regions", kFaces * 4, build_threads(), [&](std::size_t edge) {
    const auto f = static_cast<std::uint8_t>(edge / 4);
    const int side = static_cast<int>(edge % 4);
    std::unordered_map<std::uint64_t, BlockComponents> blocks;
    auto node_of = [&](const GridCell& cell) -> std::optional<std::uint32_t> {
      const GridCell coarse{cell.i / kBlock, cell.j / kBlock, cell.face};
      auto it = blocks.find(pack_cell(coarse));
      if (it == blocks.end()) {
        std::uint32_t rows[32];
        const auto b = blocked.find(pack_cell(coarse));
        block_masks(fine, b == blocked.end() ? nullptr : &b->second, coarse, rows);
        it = blocks.emplace(pack_cell(coarse), BlockComponents(rows)).first;
      }
      const auto local = it->second.component(cell.i % kBlock, cell.j % kBlock);
      if (!local) return std::nullopt;
      return out->first[coarse_index(coarse)] + *local;
    };
    for (std::uint32_t t = 0; t < kFineN; ++t) {
      const GridCell cell = side == 0   ? GridCell{0, t, f}
                            : side == 1 ? GridCell{kFineN - 1, t, f}
                            : side == 2 ? GridCell{t, 0, f}
                                        : GridCell{t, kFineN - 1, f};
      const auto a = node_of(cell);
      if (!a) continue;
      for (const Neighbour& nb : cell_neighbours(cell, kFineN)) {
        if (!nb.valid || nb.cell.face == f) continue;
        if (const auto b = node_of(nb.cell)) crossings[edge].emplace_back(*a, *b);
      }
    }
  });
  for (const auto& edge : crossings)
    for (const auto& [a, b] : edge) joins.join(a, b);
  out->region.resize(base);
  for (std::uint32_t k = 0; k < base; ++k) out->region[k] = joins.find(k);
  return out;
}

std::shared_ptr<const FineRegions> current_fine_regions(const NavContext& nav, const WalkView& view) {
  if (!view.fine) return nullptr;
  std::lock_guard lock(nav.regions.mutex);
  const auto& cur = nav.regions.current;
  if (cur && cur->fine == view.fine && cur->blocked_version == view.blocked_version) return cur;
  nav.regions.current = build_fine_regions(view, cur.get());
  return nav.regions.current;
}

}  // namespace quarn::server::nav
