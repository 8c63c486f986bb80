#pragma once
// The loaded terrain as the client's sphere helpers see it: the height grid of
// every built terrain chunk and whether a chunk is ready. The planet renderer
// owns and updates both; the helpers only read them, on the main thread.

#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "quarn/core/cube.hpp"
#include "quarn/core/tile_format.hpp"

namespace quarn::core {

// 65 x 65 heights in game units above sea level, row-major by v then u: column
// c and row r at r * 65 + c, at u = x s + c s / 64, v = y s + r s / 64.
struct TerrainHeights {
  std::unordered_map<TileKey, std::vector<float>> tiles;
};

// Empty: the build found no data for the tile; nothing is drawn there, and the
// selection does not wait for it (its siblings may replace their parent).
enum class ChunkState : std::uint8_t { Building, Ready, Empty };

struct ChunkStore {
  std::unordered_map<TileKey, ChunkState> chunks;
  bool is_ready(const TileKey& key) const { return state_is(key, ChunkState::Ready); }
  bool is_empty(const TileKey& key) const { return state_is(key, ChunkState::Empty); }

 private:
  bool state_is(const TileKey& key, ChunkState state) const {
    const auto it = chunks.find(key);
    return it != chunks.end() && it->second == state;
  }
};

// Bilinear height of one tile's grid at d; directions outside the tile take
// its nearest edge. nullopt when d is not in front of the tile's face, or the
// grid holds fewer than 4225 values.
std::optional<float> sample_tile_height(std::span<const float> grid, const TileKey& key, const Vec3d& d);

}  // namespace quarn::core
