#pragma once
// What lies around a point, for the ambient sound: five levels from 0 to 1
// (canopy, meadow, coast, river, big river) from the level-5 atlas tiles and
// the client river index. Tiles come from a cache the sound feature owns and
// fills in the background; until a tile is in, its samples read as zero, so
// the first readings at a new place are partial and settle as tiles arrive.
// Called on the frame: it never waits for a file or for the river index.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "world/rivers/river_index.hpp"
#include "quarn/engine/task_pool.hpp"

namespace quarn::plugins::planet {

inline constexpr std::uint8_t kProbeLevel = 5;

// One level-5 atlas tile: 4225 samples each, row-major, columns along u.
struct ProbeTile {
  std::vector<std::int16_t> heights;
  std::vector<std::uint8_t> classes;
  std::vector<std::uint8_t> values;
};

using ProbeLoad = engine::Task<std::optional<ProbeTile>>;

struct ProbeTileCache {
  struct Entry {
    std::shared_ptr<const ProbeTile> tile;  // null: the load failed
    std::uint64_t stamp = 0;                // last use
  };
  std::unordered_map<core::TileKey, Entry> loaded;
  std::unordered_map<core::TileKey, ProbeLoad> pending;
  std::uint64_t stamp = 0;
};

// Both layers of a tile from the atlas folder; nothing when either cannot be read.
std::optional<ProbeTile> load_probe_tile(const std::filesystem::path& atlas_dir, const core::TileKey& key);

// Moves the finished loads into the loaded tiles (with the current stamp).
void collect_probe_loads(ProbeTileCache& cache);

struct ProbeSample {
  float height = 0.0f;
  std::uint8_t klass = 0;
  std::uint8_t value = 0;
};

struct ProbeReading {
  float canopy = 0.0f;
  float meadow = 0.0f;
  float coast = 0.0f;
  float river = 0.0f;
  float big_river = 0.0f;
};

// Starts the load of a tile in the background.
using StartProbeLoad = std::function<ProbeLoad(const core::TileKey&)>;

// The nearest sample of the level-5 tile under d; the zero sample while the
// tile is not loaded (its load is started once).
ProbeSample sample_probe_tile(const core::Vec3d& d, ProbeTileCache& cache, const StartProbeLoad& start);

// `rivers` may be null (the index absent or not loaded yet): no river levels.
ProbeReading probe_world_context(const core::Vec3d& point, ProbeTileCache& cache, const StartProbeLoad& start,
                                 const rivers::ClientRiverIndex* rivers);

}  // namespace quarn::plugins::planet
