#pragma once
// The parts the walkable regions are made of (regions.hpp): per tile of
// 512 x 512 fine cells, its components and the components of its edge
// cells; per tile, its joins with the tiles next to it. Equal parts mean
// equal regions, so a test can hold an updated index against one built
// from nothing, part by part.

#include <algorithm>
#include <array>
#include <compare>
#include <cstdint>
#include <utility>
#include <vector>

#include "quarn/server/nav/nav_context.hpp"

namespace quarn::server::nav {

inline constexpr std::uint32_t kRegionTileCoarse = kRegionTileN / (kFineN / kCoarseN);  // 16 coarse cells per tile edge
using RowMasks = std::array<std::uint32_t, 32>;

// A run of edge cells, from `from` to the next run's start, in one component
// of the tile (or none: not walkable).
struct RegionEdgeRun {
  std::uint16_t from;
  std::uint32_t component;
  bool operator==(const RegionEdgeRun&) const = default;
};

struct RegionTile {
  // The blocked cells of its coarse cells that hold any, by local coarse
  // index (cj % 16 * 16 + ci % 16), in that order.
  std::vector<std::pair<std::uint16_t, RowMasks>> blocked;
  // Per coarse cell (local index), where its local components start in
  // `component`; one more entry at the end.
  std::array<std::uint32_t, kRegionTileCoarse * kRegionTileCoarse + 1> first{};
  // Per local component of its coarse cells, the tile's component.
  std::vector<std::uint32_t> component;
  std::uint32_t count = 0;
  // The components of the cells on its four edges (west x = 0, east x = 511,
  // south y = 0, north y = 511), along the other axis.
  std::array<std::vector<RegionEdgeRun>, 4> edges;

  bool operator==(const RegionTile&) const = default;

  const RowMasks* blocked_of(std::uint32_t local) const {
    const auto it = std::lower_bound(blocked.begin(), blocked.end(), local,
                                     [](const auto& b, std::uint32_t l) { return b.first < l; });
    return it != blocked.end() && it->first == local ? &it->second : nullptr;
  }
};

// A join of component `a` of the owning tile with component `b` of `tile`.
struct RegionSeamJoin {
  std::uint32_t a, tile, b;
  auto operator<=>(const RegionSeamJoin&) const = default;
};

struct TileSeams {
  std::vector<RegionSeamJoin> joins;
  // The tiles of other faces its edge cells step to, walkable or not.
  std::vector<std::uint32_t> across;

  bool operator==(const TileSeams&) const = default;
};

}  // namespace quarn::server::nav
