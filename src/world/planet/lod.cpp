/*
 * Turns the camera into split thresholds, lets the core tile walk choose tiles, and starts chunk
 * builds for what the walk lacks. drive_lod_step replaces the render set, refreshes ages in the
 * store and spends one shared build allowance, first on the wanted tiles and then on their likely
 * descendants. Last frame's drawn set is fed back into the walk, so the same RenderSet has to be
 * passed each frame.
 */
#include "world/planet/lod.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_set>
#include <utility>
#include <vector>

#include "quarn/core/camera_pose.hpp"

namespace quarn::plugins::planet {

LodFrame lod_frame(const core::Vec3d& camera, double distance, double lod_factor) {
  LodFrame f;
  f.camera = camera;
  // The floor lies just above the planet radius of 12742, which keeps the acos argument below 1
  // and the division away from zero, even for a camera at the centre.
  const double r = std::max(core::length3(camera), 12743.0);
  f.horizon = std::acos(core::PLANET_RADIUS / r);
  f.direction = camera / r;
  // A smoothstep between distances 40 and 180. At 110, t and s are 0.5, so split is 0.725 times
  // the factor, falloff is 0.5 and near is 660.
  const double t = std::clamp((distance - 40.0) / 140.0, 0.0, 1.0);
  const double s = t * t * (3.0 - 2.0 * t);
  f.split = (0.55 * s + 0.45) * lod_factor;
  f.falloff = 1.0 - s;
  f.near = std::max(6.0 * distance, 120.0);
  return f;
}

float season_cosine(double game_seconds) {
  double g = std::fmod(game_seconds, core::kSecondsPerYear);
  // fmod keeps the sign of its input, so a negative time needs one year added to land inside the
  // year.
  if (g < 0.0) g += core::kSecondsPerYear;
  return static_cast<float>(std::cos((g / core::kSecondsPerDay - 15.0) * 2.0 * M_PI / 360.0));
}

// The result points into `store` and at `previous` instead of copying them, so both must outlive
// it.
core::TileSelection tile_selection(const ChunkStore& store, const std::unordered_set<core::TileKey>* previous,
                                   const LodFrame& frame, const PlanetConfig& config) {
  core::TileSelection sel;
  sel.chunks = &store.walk_view();
  sel.previous = previous;
  sel.max_level = config.max_level;
  sel.min_level = config.min_level;
  sel.split_factor = frame.split;
  sel.falloff_weight = frame.falloff;
  sel.falloff_distance = frame.near;
  sel.camera_position = frame.camera;
  sel.view_direction = frame.direction;
  sel.horizon_margin = frame.horizon;
  return sel;
}

namespace {

// A finished build whose task has not been collected still counts, since its result still occupies
// memory.
std::size_t builds_in_flight(const ChunkStore& store) {
  std::size_t n = 0;
  for (const auto& [key, e] : store.entries()) n += e.state == ChunkState::Pending || e.task.valid();
  return n;
}

// Walks down from the unbuilt wanted tiles as the walk will once they are
// built, level by level, nearest first within a level, and starts builds for
// the tiles not stored while `room` lasts.
void look_ahead(ChunkStore& store, const core::TileSelection& sel, float now, const StartBuild& start,
                std::size_t room, LodStep& step) {
  std::unordered_set<core::TileKey> visited;
  std::vector<core::TileKey> level;
  for (const core::TileKey& key : sel.wanted) {
    if (visited.insert(key).second) level.push_back(key);
  }
  std::vector<std::pair<double, core::TileKey>> next;
  while (!level.empty()) {
    next.clear();
    for (const core::TileKey& key : level) {
      if (key.level >= sel.max_level || !core::should_split(sel, key)) continue;
      for (const core::TileKey& c : core::tile_children(key)) {
        // Bounds the tiles visited in the whole look-ahead, the wanted ones included, not those of
        // one level.
        if (visited.size() >= kMaxLookAheadTiles) break;
        if (core::culled(sel, c) || !visited.insert(c).second) continue;
        next.emplace_back(core::length3(sel.camera_position - *core::tile_center_dir(c) * core::PLANET_RADIUS), c);
      }
    }
    std::stable_sort(next.begin(), next.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    level.clear();
    for (const auto& [distance, key] : next) {
      // Stored tiles stay in the level too, so the descent continues beneath builds that are
      // already running.
      level.push_back(key);
      if (ChunkEntry* e = store.find(key)) {
        e->last_used = std::max(e->last_used, now);
        step.building += e->state == ChunkState::Pending;
        continue;
      }
      // Ends the whole look-ahead and counts one deferred tile, however many remain.
      if (room == 0) {
        ++step.deferred;  // more to build once builds come in
        return;
      }
      store.start(key, start(key), now);
      --room;
      ++step.started;
      ++step.ahead;
    }
  }
}

}  // namespace

LodStep drive_lod_step(ChunkStore& store, RenderSet& render, const LodFrame& frame, const PlanetConfig& config,
                       float now, const StartBuild& start, const BuildLimits& limits) {
  // The old set is moved out before the refill and must live through this call, because the walk
  // reads it by pointer.
  const std::unordered_set<core::TileKey> previous = std::move(render.tiles);
  render.tiles.clear();
  core::TileSelection sel = tile_selection(store, &previous, frame, config);
  core::select_all_terrain_tiles(sel);

  render.tiles.insert(sel.draw.begin(), sel.draw.end());
  for (const core::TileKey& key : sel.ready) {
    if (ChunkEntry* e = store.find(key)) e->last_used = std::max(e->last_used, now);
  }
  LodStep step;
  // Wanted tiles are never Ready: none means the walk has all it needs.
  if (sel.wanted.empty()) return step;
  const std::size_t out = builds_in_flight(store);
  // Testing first keeps the unsigned subtraction from wrapping. With 100 builds out and both
  // limits at 128, 28 may start.
  std::size_t room = out < limits.in_flight ? std::min(limits.in_flight - out, limits.per_frame) : 0;
  for (const core::TileKey& key : sel.wanted) {
    if (ChunkEntry* e = store.find(key)) {
      e->last_used = std::max(e->last_used, now);
      if (e->state == ChunkState::Pending) ++step.building;
      // Only an Empty entry with no task and a retry time that has passed is built again; the
      // others just had their age refreshed.
      if (e->state != ChunkState::Empty || e->task.valid() || now < e->retry_at) continue;
      if (room > 0) {
        store.retry(key, start(key));
        ++step.started;
        --room;
      } else {
        ++step.deferred;
      }
      continue;
    }
    if (room == 0) {
      ++step.deferred;
      continue;
    }
    store.start(key, start(key), now);
    ++step.started;
    --room;
  }
  // Runs last, so tiles needed now take the room before tiles that are only expected.
  if (limits.ahead) look_ahead(store, sel, now, start, room, step);
  return step;
}

}  // namespace quarn::plugins::planet
