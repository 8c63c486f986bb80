#pragma once
// The level-of-detail walk of one frame: which tiles are drawn and which
// chunks must be built, from the orbit camera's position. The walk splits
// tiles that are near enough and replaces a tile by its children only when
// every visible child can be drawn, so the surface never shows holes.

#include <cstddef>
#include <cstdint>
#include <functional>

#include "world/planet/chunk_store.hpp"
#include "world/planet/planet_config.hpp"
#include "quarn/core/tile_selection.hpp"

namespace quarn::plugins::planet {

// Bounds on new builds: a rebuild or a fast camera spreads its requests over
// frames instead of stalling one, and the builds out at once (running, or done
// and not yet taken in) bound the results that wait for completion, and so
// their memory.
inline constexpr std::size_t kMaxNewBuildsPerFrame = 128;
inline constexpr std::size_t kMaxBuildsInFlight = 128;
struct BuildLimits {
  std::size_t per_frame = kMaxNewBuildsPerFrame;
  std::size_t in_flight = kMaxBuildsInFlight;
  bool ahead = true;  // build below the unbuilt wanted tiles too
};
// Tiles the look-ahead below the unbuilt wanted tiles visits in one frame at most.
inline constexpr std::size_t kMaxLookAheadTiles = 4096;

// What the walk derives from the camera.
struct LodFrame {
  core::Vec3d camera{0.0};     // P, planet units
  core::Vec3d direction{0.0};  // P / max(|P|, 12743)
  double horizon = 0.0;        // acos(12742 / max(|P|, 12743))
  double split = 1.0;          // f0
  double falloff = 0.0;        // w
  double near = 120.0;         // n
};

// `distance` is the orbit camera's current distance from its focus.
LodFrame lod_frame(const core::Vec3d& camera, double distance, double lod_factor);

// cos((day of the 360-day year - 15) 2 pi / 360); negative game times wrap into the year.
float season_cosine(double game_seconds);

// The walk's inputs for this frame over `store`; `previous` is the set drawn last frame.
core::TileSelection tile_selection(const ChunkStore& store, const std::unordered_set<core::TileKey>* previous,
                                   const LodFrame& frame, const PlanetConfig& config);

using StartBuild = std::function<ChunkTask(const core::TileKey&)>;

struct LodStep {
  std::size_t started = 0;   // new build tasks, look-ahead included
  std::size_t ahead = 0;     // of which for tiles below an unbuilt wanted tile
  std::size_t deferred = 0;  // wanted tiles left for a later frame by the caps
  std::size_t building = 0;  // wanted tiles whose build is still running
};

// Fills `render` with the tiles to draw, refreshes the ages of the tiles
// wanted or seen, and starts builds for wanted tiles that are not stored (and
// retries Empty ones when due), within `limits`.
//
// The walk wants a tile's children only once it saw the tile built, so each
// level would wait for the one above it. Builds left within the limits
// therefore go to the tiles the walk will want below the unbuilt wanted ones
// when the camera stays, coarse levels first and nearest first within a
// level. Those are built ahead and drawn only when the walk reaches them.
LodStep drive_lod_step(ChunkStore& store, RenderSet& render, const LodFrame& frame, const PlanetConfig& config,
                       float now, const StartBuild& start, const BuildLimits& limits = {});

}  // namespace quarn::plugins::planet
