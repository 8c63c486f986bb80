/*
 * Turns the orbit camera into the parameters of the tile walk and carries out one step of it.
 * lod_frame supplies the thresholds; drive_lod_step passes them to the tile selection with the
 * chunk store and last frame's tiles, then stores the tiles to draw and starts builds for wanted
 * ones within the cap. season_cosine stands apart and depends on the game time alone.
 */
#include "plugins/planet/lod.hpp"

#include <algorithm>
#include <cmath>

#include "quarn/core/camera_pose.hpp"
#include "quarn/core/tile_selection.hpp"

namespace quarn::plugins::planet {

LodFrame lod_frame(const core::Vec3d& camera, double distance, double lod_factor) {
  LodFrame f;
  f.camera = camera;
  // The floor lies just above the planet's radius, which keeps the acos argument below 1 and the
  // division away from zero even with the camera at the centre.
  const double r = std::max(core::length3(camera), 12743.0);
  f.horizon = std::acos(core::PLANET_RADIUS / r);
  f.direction = camera / r;
  // Smoothstep from distance 40 to 180. At 110, t and s are both 0.5, so split is 0.725 times
  // lod_factor, falloff 0.5 and near 660.
  const double t = std::clamp((distance - 40.0) / 140.0, 0.0, 1.0);
  const double s = t * t * (3.0 - 2.0 * t);
  f.split = (0.55 * s + 0.45) * lod_factor;
  f.falloff = 1.0 - s;
  f.near = std::max(6.0 * distance, 120.0);
  return f;
}

float season_cosine(double game_seconds) {
  double g = std::fmod(game_seconds, core::kSecondsPerYear);
  // fmod keeps the sign of its first argument, so one day before zero comes out as -1 day and is
  // moved to day 359.
  if (g < 0.0) g += core::kSecondsPerYear;
  return static_cast<float>(std::cos((g / core::kSecondsPerDay - 15.0) * 2.0 * M_PI / 360.0));
}

LodStep drive_lod_step(ChunkStore& store, RenderSet& render, const LodFrame& frame, const PlanetConfig& config,
                       float now, const StartBuild& start, std::size_t max_new_builds) {
  // The selection holds a pointer to this set, so it must outlive the call. The clear() below is
  // needed because a moved-from set has unspecified contents.
  const std::unordered_set<core::TileKey> previous = std::move(render.tiles);
  render.tiles.clear();
  core::TileSelection sel;
  sel.chunks = &store.walk_view();
  sel.previous = &previous;
  sel.max_level = config.max_level;
  sel.min_level = config.min_level;
  sel.split_factor = frame.split;
  sel.falloff_weight = frame.falloff;
  sel.falloff_distance = frame.near;
  sel.camera_position = frame.camera;
  sel.view_direction = frame.direction;
  sel.horizon_margin = frame.horizon;
  core::select_all_terrain_tiles(sel);

  render.tiles.insert(sel.draw.begin(), sel.draw.end());
  for (const core::TileKey& key : sel.ready) {
    if (ChunkEntry* e = store.find(key)) e->last_used = std::max(e->last_used, now);
  }
  LodStep step;
  for (const core::TileKey& key : sel.wanted) {
    if (ChunkEntry* e = store.find(key)) {
      e->last_used = std::max(e->last_used, now);
      if (e->state == ChunkState::Pending) ++step.building;
      // Only an Empty entry without a running task and with its retry time reached goes on to a
      // rebuild.
      if (e->state != ChunkState::Empty || e->task.valid() || now < e->retry_at) continue;
      if (step.started < max_new_builds) {
        store.retry(key, start(key));
        ++step.started;
      } else {
        ++step.deferred;
      }
      continue;
    }
    // Retries and first builds share the one cap: with 40 unknown tiles and a cap of 32, 32 start
    // and 8 are deferred.
    if (step.started >= max_new_builds) {
      ++step.deferred;
      continue;
    }
    store.start(key, start(key), now);
    ++step.started;
  }
  return step;
}

}  // namespace quarn::plugins::planet
