/*
 * Labels the walkable fine cells so that two cells can be tested for mutual reach by comparing
 * region numbers, without a search. The labels come in three layers: components inside a coarse
 * cell, components inside a tile, and regions that join tile components over tile seams and face
 * edges. An update rebuilds the tiles whose blocked cells changed and the seams that read them,
 * shares the rest with the previous index, then renumbers the regions. Lookups go down the same
 * layers, using the bitmap and blocked masks kept in the index itself. The latest index is cached
 * in the context under a mutex.
 */
#include "quarn/server/nav/regions.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <numeric>

#include "fan_out.hpp"
#include "region_tiles.hpp"
#include "quarn/server/nav/grid_geometry.hpp"

namespace quarn::server::nav {
namespace {

constexpr std::uint32_t kBlock = kFineN / kCoarseN;  // 32

// Union-find over component numbers.
class Joins {
 public:
  explicit Joins(std::size_t n) : parent_(n) { std::iota(parent_.begin(), parent_.end(), std::uint32_t{0}); }
  // Halves the path as it climbs by pointing nodes at their grandparent, so later calls on the
  // same chain are shorter.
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
    // The smaller root wins, so a set's root is its smallest member whatever the order of the
    // joins. Tile and region numbers rest on this to come out the same for the same input.
    if (a != b) parent_[std::max(a, b)] = std::min(a, b);
  }
  // Lets build_tile append elements as it finds components; an appended element must be its own
  // parent.
  std::vector<std::uint32_t>& parents() { return parent_; }

 private:
  std::vector<std::uint32_t> parent_;
};

// Row masks (bit set = not walkable) of a coarse cell from the bitmap and
// the blocked cells.
void block_masks(const FineBitmap& fine, const RowMasks* blocked, const GridCell& coarse, std::uint32_t (&rows)[32]) {
  const auto words = fine.face(coarse.face);
  for (std::uint32_t y = 0; y < kBlock; ++y) {
    // The 32 cells of a row fill the low or high half of one 64-bit word. For coarse.i = 3 in the
    // bottom row the first bit is 96: word 1, shifted by 32. The cast drops the half that belongs
    // to the neighbouring coarse cell.
    const std::size_t bit = std::size_t{coarse.j * kBlock + y} * kFineN + std::size_t{coarse.i} * kBlock;
    rows[y] = static_cast<std::uint32_t>(words[bit >> 6] >> (bit & 63));
    if (blocked != nullptr) rows[y] |= (*blocked)[y];
  }
}

constexpr std::uint32_t kTileCoarse = kRegionTileCoarse;
constexpr std::uint32_t kNone = 0xFFFFFFFF;

struct TileCoords {
  std::uint8_t face;
  std::uint32_t ti, tj;
};
// Tiles are numbered along i, then j, then face, so t + 1 is the eastern neighbour and t +
// kRegionTilesPerEdge the northern one while they stay on the face.
TileCoords tile_coords(std::size_t t) {
  return {static_cast<std::uint8_t>(t / (kRegionTilesPerEdge * kRegionTilesPerEdge)),
          static_cast<std::uint32_t>(t % kRegionTilesPerEdge),
          static_cast<std::uint32_t>(t / kRegionTilesPerEdge % kRegionTilesPerEdge)};
}

// Indexes RegionTile::edges. West and east come first because build_seams uses side < kSouth to
// tell the edges that run along j.
enum Side { kWest, kEast, kSouth, kNorth };

std::uint32_t local_index(const GridCell& coarse) { return coarse.j % kTileCoarse * kTileCoarse + coarse.i % kTileCoarse; }

// Local components of every coarse cell of the tile, joined by side steps
// inside the tile, numbered in order of their first local component.
std::shared_ptr<const RegionTile> build_tile(const FineBitmap& fine, const BlockedCells& blocked_cells, std::size_t t) {
  auto out = std::make_shared<RegionTile>();
  const TileCoords tc = tile_coords(t);
  // Copies the tile's blocked masks, so that later lookups see the cells its labels were made
  // from. Going b before a adds them in ascending local index, which the binary search in
  // blocked_of and the cursor below both need.
  if (!blocked_cells.rows.empty()) {
    for (std::uint32_t b = 0; b < kTileCoarse; ++b) {
      for (std::uint32_t a = 0; a < kTileCoarse; ++a) {
        const GridCell coarse{tc.ti * kTileCoarse + a, tc.tj * kTileCoarse + b, tc.face};
        if (const auto it = blocked_cells.rows.find(pack_cell(coarse)); it != blocked_cells.rows.end())
          out->blocked.emplace_back(static_cast<std::uint16_t>(b * kTileCoarse + a), it->second);
      }
    }
  }
  std::vector<BlockComponents> below, here;
  below.reserve(kTileCoarse);
  here.reserve(kTileCoarse);
  std::array<std::uint32_t, kTileCoarse> below_first{}, here_first{};
  // Holds local components, not tile components, because a later coarse cell may still join two of
  // them; they are translated after the last join.
  std::array<std::array<std::uint32_t, kRegionTileN>, 4> edge;  // local component index, or kNone
  for (auto& e : edge) e.fill(kNone);
  Joins joins(0);
  auto& parent = joins.parents();
  std::size_t next_blocked = 0;
  for (std::uint32_t cj = 0; cj < kTileCoarse; ++cj) {
    here.clear();
    for (std::uint32_t ci = 0; ci < kTileCoarse; ++ci) {
      const GridCell coarse{tc.ti * kTileCoarse + ci, tc.tj * kTileCoarse + cj, tc.face};
      const std::uint32_t local = cj * kTileCoarse + ci;
      const RowMasks* blk = nullptr;
      // One cursor is enough, since the coarse cells are visited in the order of the blocked list.
      if (next_blocked < out->blocked.size() && out->blocked[next_blocked].first == local)
        blk = &out->blocked[next_blocked++].second;
      std::uint32_t rows[32];
      block_masks(fine, blk, coarse, rows);
      const BlockComponents& b = here.emplace_back(rows);
      const auto base = static_cast<std::uint32_t>(parent.size());
      out->first[local] = base;
      here_first[ci] = base;
      // The new local components start out alone, numbered after those of the coarse cells before.
      for (std::uint32_t k = 0; k < b.count(); ++k) parent.push_back(base + k);
      // Two open coarse cells have one component each, so one join stands for all 32 cell pairs
      // along their border.
      if (ci > 0 && b.open() && here[ci - 1].open()) {
        joins.join(here_first[ci - 1], base);
      } else if (ci > 0) {
        const BlockComponents& left = here[ci - 1];
        for (std::uint32_t y = 0; y < kBlock; ++y) {
          // Joins cells that face each other across the border in the same row; cells that meet
          // only at a corner are not joined here.
          const auto l = left.component(kBlock - 1, y), c = b.component(0, y);
          if (l && c) joins.join(here_first[ci - 1] + *l, base + *c);
        }
      }
      if (cj > 0 && b.open() && below[ci].open()) {
        joins.join(below_first[ci], base);
      } else if (cj > 0) {
        const BlockComponents& down = below[ci];
        for (std::uint32_t x = 0; x < kBlock; ++x) {
          const auto d = down.component(x, kBlock - 1), c = b.component(x, 0);
          if (d && c) joins.join(below_first[ci] + *d, base + *c);
        }
      }
      auto mark = [&](int side, std::uint32_t along, std::uint32_t x, std::uint32_t y) {
        if (const auto c = b.component(x, y)) edge[side][along] = base + *c;
      };
      for (std::uint32_t k = 0; k < kBlock; ++k) {
        if (ci == 0) mark(kWest, cj * kBlock + k, 0, k);
        if (ci + 1 == kTileCoarse) mark(kEast, cj * kBlock + k, kBlock - 1, k);
        if (cj == 0) mark(kSouth, ci * kBlock + k, k, 0);
        if (cj + 1 == kTileCoarse) mark(kNorth, ci * kBlock + k, k, kBlock - 1);
      }
    }
    std::swap(below, here);
    std::swap(below_first, here_first);
  }
  // Closes the last coarse cell's range, so first[local + 1] - first[local] gives a component
  // count for the last one too.
  out->first.back() = static_cast<std::uint32_t>(parent.size());
  out->component.resize(parent.size());
  std::vector<std::uint32_t> number(parent.size(), kNone);
  // Turns sparse roots into dense numbers in order of first appearance. With four local components
  // of which 0 and 2 are joined, `component` becomes 0, 1, 0, 2 and count 3. The fixed order lets
  // equal tiles compare equal.
  for (std::uint32_t k = 0; k < parent.size(); ++k) {
    const std::uint32_t root = joins.find(k);
    if (number[root] == kNone) number[root] = out->count++;
    out->component[k] = number[root];
  }
  for (int side = 0; side < 4; ++side) {
    auto& runs = out->edges[side];
    for (std::uint32_t k = 0; k < kRegionTileN; ++k) {
      const std::uint32_t c = edge[side][k] == kNone ? kNone : out->component[edge[side][k]];
      // The first run starts at 0 even when the edge begins unwalkable, as kNone gets runs too.
      // edge_component and join_edges count on that full cover.
      if (runs.empty() || runs.back().component != c) runs.push_back({static_cast<std::uint16_t>(k), c});
    }
  }
  return out;
}

std::uint32_t edge_component(const RegionTile& tile, int side, std::uint32_t along) {
  const auto& runs = tile.edges[side];
  // Finds the first run starting after `along` and steps back one. With runs from 0, 100 and 300,
  // cell 100 stops at 300 and so belongs to the run from 100. The run at 0 makes the step back
  // valid.
  const auto it = std::upper_bound(runs.begin(), runs.end(), along,
                                   [](std::uint32_t a, const RegionEdgeRun& r) { return a < r.from; });
  return std::prev(it)->component;
}

// The tile component of a fine cell of the tile, or kNone.
std::uint32_t tile_component(const FineBitmap& fine, const RegionTile& tile, const GridCell& cell) {
  const std::uint32_t x = cell.i % kRegionTileN, y = cell.j % kRegionTileN;
  if (x == 0) return edge_component(tile, kWest, y);
  if (x + 1 == kRegionTileN) return edge_component(tile, kEast, y);
  if (y == 0) return edge_component(tile, kSouth, x);
  if (y + 1 == kRegionTileN) return edge_component(tile, kNorth, x);
  const GridCell coarse{cell.i / kBlock, cell.j / kBlock, cell.face};
  std::uint32_t rows[32];
  block_masks(fine, tile.blocked_of(local_index(coarse)), coarse, rows);
  const auto local = BlockComponents(rows).component(cell.i % kBlock, cell.j % kBlock);
  return local ? tile.component[tile.first[local_index(coarse)] + *local] : kNone;
}

// Joins along two facing edges, run by run.
void join_edges(const std::vector<RegionEdgeRun>& a, const std::vector<RegionEdgeRun>& b, std::uint32_t tile_b,
                std::vector<RegionSeamJoin>& out) {
  // Walks both run lists in step, cutting at whichever run ends first. Runs from 0 and 200 against
  // runs from 0 and 300 give the stretches 0-200, 200-300 and 300-512, with at most one join each.
  // Repeated pairs are left for build_seams to remove.
  std::size_t i = 0, j = 0;
  for (std::uint32_t at = 0; at < kRegionTileN;) {
    const std::uint32_t end_a = i + 1 < a.size() ? a[i + 1].from : kRegionTileN;
    const std::uint32_t end_b = j + 1 < b.size() ? b[j + 1].from : kRegionTileN;
    if (a[i].component != kNone && b[j].component != kNone) out.push_back({a[i].component, tile_b, b[j].component});
    at = std::min(end_a, end_b);
    if (end_a == at) ++i;
    if (end_b == at) ++j;
  }
}

// The joins of tile t with its east and north neighbours of the face and,
// for its cells on a face edge, every step the search may take to another face.
std::shared_ptr<const TileSeams> build_seams(const FineBitmap& fine, const FineRegions& regions, std::size_t t) {
  auto out = std::make_shared<TileSeams>();
  const TileCoords tc = tile_coords(t);
  const RegionTile& tile = *regions.tiles[t];
  // A seam inside a face is stored once, by the tile to its west or south, so a change in a tile
  // also concerns the seams of those two neighbours.
  if (tc.ti + 1 < kRegionTilesPerEdge)
    join_edges(tile.edges[kEast], regions.tiles[t + 1]->edges[kWest], static_cast<std::uint32_t>(t + 1), out->joins);
  if (tc.tj + 1 < kRegionTilesPerEdge) {
    const std::size_t north = t + kRegionTilesPerEdge;
    join_edges(tile.edges[kNorth], regions.tiles[north]->edges[kSouth], static_cast<std::uint32_t>(north), out->joins);
  }
  auto across = [&](int side, const GridCell& cell) {
    const std::uint32_t a = edge_component(tile, side, side < kSouth ? cell.j % kRegionTileN : cell.i % kRegionTileN);
    for (const Neighbour& nb : cell_neighbours(cell, kFineN)) {
      if (!nb.valid || nb.cell.face == tc.face) continue;
      const auto other = static_cast<std::uint32_t>(region_tile_of(nb.cell));
      // Recorded before either cell's walkability is looked at, so the list depends on the grid's
      // geometry alone. An update can then use the previous list to find the seams affected when a
      // blocked cell opens.
      out->across.push_back(other);
      if (a == kNone) continue;
      if (const std::uint32_t b = tile_component(fine, *regions.tiles[other], nb.cell); b != kNone)
        out->joins.push_back({a, other, b});
    }
  };
  for (std::uint32_t k = 0; k < kRegionTileN; ++k) {
    const std::uint32_t i = tc.ti * kRegionTileN + k, j = tc.tj * kRegionTileN + k;
    if (tc.ti == 0) across(kWest, {0, j, tc.face});
    if (tc.ti + 1 == kRegionTilesPerEdge) across(kEast, {kFineN - 1, j, tc.face});
    if (tc.tj == 0) across(kSouth, {i, 0, tc.face});
    if (tc.tj + 1 == kRegionTilesPerEdge) across(kNorth, {i, kFineN - 1, tc.face});
  }
  // A corner cell is visited once per edge and long seams repeat pairs. Sorting and removing
  // duplicates also gives equal seams equal lists, as their comparison needs.
  std::sort(out->joins.begin(), out->joins.end());
  out->joins.erase(std::unique(out->joins.begin(), out->joins.end()), out->joins.end());
  std::sort(out->across.begin(), out->across.end());
  out->across.erase(std::unique(out->across.begin(), out->across.end()), out->across.end());
  return out;
}

bool on_face_edge(std::size_t t) {
  const TileCoords tc = tile_coords(t);
  return tc.ti == 0 || tc.tj == 0 || tc.ti + 1 == kRegionTilesPerEdge || tc.tj + 1 == kRegionTilesPerEdge;
}

// Runs work(k) for the listed indices, on several threads when there are many.
template <typename Fn>
void for_each_listed(const std::vector<std::size_t>& list, Fn&& work) {
  // Work may run on several threads at once, so it must write nothing but the slot of its own
  // index.
  const std::size_t threads = list.size() >= 64 ? build_threads() : 1;
  for_each_index("nav-regions", list.size(), threads, [&](std::size_t k) { work(list[k]); });
}

}  // namespace

BlockComponents::BlockComponents(const std::uint32_t (&rows)[32]) {
  if (std::all_of(std::begin(rows), std::end(rows), [](std::uint32_t r) { return r == 0; })) {
    count_ = 1;  // open ground, the common case
    // The runs stay unfilled here, so component() must test open_ before reading them.
    open_ = true;
    return;
  }
  // Runs of walkable cells per row, joined with the runs they touch in the
  // row before; then numbered in order of their first run.
  std::uint16_t parent[512];
  // A row of 32 cells has at most 16 separate runs, hence 32 * 16 = 512 ids for the whole block.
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
      // Peels off the lowest run of walkable bits. For free = 0b01110110 the first pass finds lo =
      // 1, len = 2, hi = 2 and clears it; the second finds lo = 4, hi = 6.
      const int lo = std::countr_zero(free);
      const int len = std::countr_one(free >> lo);
      const int hi = lo + len - 1;
      // A full row is handled apart, because shifting a 32-bit value by 32 is undefined.
      free &= len == 32 ? 0u : ~(((std::uint32_t{1} << len) - 1) << lo);
      runs_[y][n] = {static_cast<std::uint8_t>(lo), static_cast<std::uint8_t>(hi), 0};
      const std::uint16_t id = runs++;
      parent[id] = id;
      id_of[y][n] = id;
      if (y > 0) {
        for (std::uint8_t k = 0; k < runs_in_row_[y - 1]; ++k) {
          const Run& up = runs_[y - 1][k];
          // The runs must share a column: one ending at 4 and one starting at 5 touch at a corner
          // only and stay apart. A run may meet several above it, and so merge components that
          // were separate until now.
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
  // 0xFFFF marks a root without a number yet; run ids stay below 512, so it cannot clash with one.
  std::fill(number, number + runs, std::uint16_t{0xFFFF});
  for (std::uint32_t y = 0; y < 32; ++y) {
    for (std::uint8_t k = 0; k < runs_in_row_[y]; ++k) {
      const std::uint16_t root = find(id_of[y][k]);
      if (number[root] == 0xFFFF) number[root] = static_cast<std::uint16_t>(count_++);
      runs_[y][k].component = number[root];
    }
  }
}

// Expects x and y below 32. Runs lie in ascending x, so the search ends at the first one starting
// beyond x.
std::optional<std::uint32_t> BlockComponents::component(std::uint32_t x, std::uint32_t y) const {
  if (open_) return 0;
  for (std::uint8_t k = 0; k < runs_in_row_[y]; ++k) {
    if (x < runs_[y][k].lo) break;
    if (x <= runs_[y][k].hi) return runs_[y][k].component;
  }
  return std::nullopt;
}

// Recomputes the labels instead of storing them. It reads the index's own bitmap and masks, so the
// numbering agrees with the tile's tables even if the context's blocked cells have changed since.
BlockComponents block_components(const FineRegions& regions, const GridCell& coarse) {
  const RegionTile& tile = *regions.tiles[region_tile_of({coarse.i * kBlock, coarse.j * kBlock, coarse.face})];
  std::uint32_t rows[32];
  block_masks(*regions.fine, tile.blocked_of(local_index(coarse)), coarse, rows);
  return BlockComponents(rows);
}

// Follows local component to tile component to region. `local` must come from block_components for
// the same index and coarse cell; the tables are not checked for range.
std::uint32_t component_region(const FineRegions& regions, const GridCell& coarse, std::uint32_t local) {
  const std::size_t t = region_tile_of({coarse.i * kBlock, coarse.j * kBlock, coarse.face});
  const RegionTile& tile = *regions.tiles[t];
  return regions.region[regions.tile_first[t] + tile.component[tile.first[local_index(coarse)] + local]];
}

// Empty for a cell that was not walkable when the index was built. Numbers from two different
// indexes must not be compared, since a build numbers the regions anew.
std::optional<std::uint32_t> region_of(const FineRegions& regions, const GridCell& cell) {
  const GridCell coarse{cell.i / kBlock, cell.j / kBlock, cell.face};
  const auto local = block_components(regions, coarse).component(cell.i % kBlock, cell.j % kBlock);
  if (!local) return std::nullopt;
  return component_region(regions, coarse, *local);
}

std::shared_ptr<const FineRegions> build_fine_regions(const WalkView& view, const FineRegions* previous) {
  const FineBitmap& fine = *view.fine;
  // The view (from walk_view) holds the blocked set's read lock, so its masks
  // and change versions stay as they were while this runs.
  const BlockedCells& blocked = view.nav->blocked;
  auto out = std::make_shared<FineRegions>();
  out->blocked_version = view.blocked_version;
  out->fine = view.fine;

  std::vector<std::size_t> tiles, seam_owners;
  // Reuse needs the same bitmap object, because only changes to the blocked cells are tracked per
  // tile. The copied entries are shared pointers, so unchanged tiles and seams are shared with the
  // previous index.
  if (previous != nullptr && previous->fine == view.fine) {
    out->tiles = previous->tiles;
    out->seams = previous->seams;
    std::vector<bool> changed(kRegionTiles, false), owner(kRegionTiles, false);
    bool edge_changed = false;
    for (std::size_t t = 0; t < kRegionTiles; ++t) {
      // With a previous index at version 7, a tile last changed at 7 is kept and one changed at 9
      // is rebuilt.
      if (blocked.tile_changed[t] <= previous->blocked_version) continue;
      changed[t] = true;
      tiles.push_back(t);
      // The seams that read this tile: its own, and those of its west and
      // south neighbours; across face edges, those of the tiles stepping to it.
      owner[t] = true;
      const TileCoords tc = tile_coords(t);
      if (tc.ti > 0) owner[t - 1] = true;
      if (tc.tj > 0) owner[t - kRegionTilesPerEdge] = true;
      edge_changed = edge_changed || on_face_edge(t);
    }
    if (edge_changed) {
      for (std::size_t t = 0; t < kRegionTiles; ++t) {
        if (!on_face_edge(t)) continue;
        // A rebuilt tile may number its components differently, so a seam that refers to it is
        // stale even if the cells along the seam did not change.
        for (const std::uint32_t other : previous->seams[t]->across) owner[t] = owner[t] || changed[other];
      }
    }
    for (std::size_t t = 0; t < kRegionTiles; ++t)
      if (owner[t]) seam_owners.push_back(t);
  } else {
    tiles.resize(kRegionTiles);
    std::iota(tiles.begin(), tiles.end(), std::size_t{0});
    seam_owners = tiles;
  }
  for_each_listed(tiles, [&](std::size_t t) { out->tiles[t] = build_tile(fine, blocked, t); });
  // Must follow the tile pass: a seam reads its own tile and its neighbours', and stores their new
  // component numbers.
  for_each_listed(seam_owners, [&](std::size_t t) { out->seams[t] = build_seams(fine, *out, t); });

  out->tile_first.resize(kRegionTiles + 1);
  std::uint32_t base = 0;
  for (std::size_t t = 0; t < kRegionTiles; ++t) {
    // Running offsets turn a tile's component into an index-wide number. Counts of 2, 0 and 3 give
    // offsets 0, 2 and 2, with 5 as the end.
    out->tile_first[t] = base;
    base += out->tiles[t]->count;
  }
  out->tile_first.back() = base;
  Joins joins(base);
  for (std::size_t t = 0; t < kRegionTiles; ++t)
    for (const RegionSeamJoin& j : out->seams[t]->joins) joins.join(out->tile_first[t] + j.a, out->tile_first[j.tile] + j.b);
  out->region.resize(base);
  // Flattens the sets, so that a lookup is a plain read. A region's number is its smallest
  // index-wide component, which leaves gaps between the numbers.
  for (std::uint32_t k = 0; k < base; ++k) out->region[k] = joins.find(k);
  return out;
}

std::shared_ptr<const FineRegions> current_fine_regions(const NavContext& nav, const WalkView& view) {
  if (!view.fine) return nullptr;
  // Held through the build, so that threads asking at the same time wait for one result instead of
  // each building it.
  std::lock_guard lock(nav.regions.mutex);
  const auto& cur = nav.regions.current;
  if (cur && cur->fine == view.fine && cur->blocked_version == view.blocked_version) return cur;
  // The old index stays alive until the assignment, so the build can borrow from it. Callers that
  // still hold it keep a usable index after it is replaced here.
  nav.regions.current = build_fine_regions(view, cur.get());
  return nav.regions.current;
}

}  // namespace quarn::server::nav
