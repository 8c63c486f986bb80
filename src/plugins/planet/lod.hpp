#pragma once
// The level-of-detail walk of one frame: which tiles are drawn and which
// chunks must be built, from the orbit camera's position. The walk splits
// tiles that are near enough and replaces a tile by its children only when
// every visible child can be drawn, so the surface never shows holes.

#include <cstddef>
#include <cstdint>
#include <functional>

#include "plugins/planet/chunk_store.hpp"
#include "plugins/planet/planet_config.hpp"

namespace quarn::plugins::planet {

// New build tasks per frame: a rebuild or a fast camera spreads its requests
// over frames instead of stalling one.
inline constexpr std::size_t kMaxNewBuildsPerFrame = 32;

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

using StartBuild = std::function<ChunkTask(const core::TileKey&)>;

struct LodStep {
  std::size_t started = 0;   // new build tasks
  std::size_t deferred = 0;  // wanted tiles left for a later frame by the cap
  std::size_t building = 0;  // wanted tiles whose build is still running
};

// Fills `render` with the tiles to draw, refreshes the ages of the tiles
// wanted or seen, and starts builds for wanted tiles that are not stored (and
// retries Empty ones when due), at most `max_new_builds` of them.
LodStep drive_lod_step(ChunkStore& store, RenderSet& render, const LodFrame& frame, const PlanetConfig& config,
                       float now, const StartBuild& start, std::size_t max_new_builds = kMaxNewBuildsPerFrame);

}  // namespace quarn::plugins::planet
