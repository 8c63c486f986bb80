/*
 * Samples the world around the camera's ground point and publishes it for the ambient mixer and
 * the music. sample_probes_throttled is the driver: when its timer allows, it tidies the tile
 * cache, writes the world context and the distance factors, then probes the centre and a point on
 * each side. Tiles come from background tasks, whose results are collected on later runs, and
 * failures travel back over a channel to be scheduled for retry. The order matters: collected
 * tiles are counted before eviction, and the context is written before the early returns.
 */
#include "gameplay/ambient_audio/probes.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "world/planet/planet_sources.hpp"
#include "quarn/core/asset_source.hpp"
#include "quarn/core/camera_pose.hpp"
#include "quarn/core/tile_format.hpp"

namespace quarn::plugins::ambient_audio {

float daylight_at(double game_time, double latitude, double longitude) {
  // Unit direction with y through the poles, from angles in radians: latitude 0 and longitude 0
  // give (0, 0, 1).
  const core::Vec3d l(std::cos(latitude) * std::sin(longitude), std::sin(latitude), std::cos(latitude) * std::cos(longitude));
  const float e = core::sun_elevation_at(game_time, core::Vec3f(static_cast<float>(l.x), static_cast<float>(l.y),
                                                                static_cast<float>(l.z)));
  // Day fades in over elevations from -0.06 to 0.14, so some daylight remains with the sun just
  // below the horizon.
  return smooth01((e + 0.06f) / 0.2f);
}

float summer_at(double game_time) {
  double y = std::fmod(game_time, core::kSecondsPerYear);
  // fmod keeps the sign of a negative game time, so the result is shifted into the year.
  if (y < 0) y += core::kSecondsPerYear;
  const double day = y / core::kSecondsPerDay;
  // A cosine over 360 days: day 15 gives 0, day 105 gives 0.5 and day 195 gives 1.
  return static_cast<float>(clamp01(0.5 - 0.5 * std::cos(2.0 * M_PI * (day - 15.0) / 360.0)));
}

namespace {

// 1 at the band's start falling to 0 at its end; a band whose end is not past its start steps at its start.
float fall(double d, std::pair<double, double> band) {
  const double width = band.second - band.first;
  // The negated test also sends a NaN width here and avoids dividing by zero.
  if (!(width > 0.0)) return d < band.first ? 1.0f : 0.0f;
  return 1.0f - smooth01(static_cast<float>((d - band.first) / width));
}

}  // namespace

float near_factor(double distance, const AudioMixSettings& mix) { return fall(distance, mix.near_band); }

float far_factor(double distance, const AudioMixSettings& mix) {
  const float f = clamp01(mix.far_floor);
  // The floor is what remains at great distance: with a floor of 0.2, a half-finished fall gives
  // 0.2 + 0.8 × 0.5 = 0.6.
  return f + (1.0f - f) * fall(distance, mix.far_band);
}

WeatherInputs weather_inputs(const weather::Weather* w) {
  if (!w) return {};
  return {w->look.rain, w->look.wind_factor, w->storminess, w->flash};
}

void apply_weather(WorldContext& ctx, const WeatherInputs& w) {
  ctx.rain = clamp01(w.rain);
  // A NaN fails the comparison and becomes 0.
  ctx.wind = w.wind > 0.0f ? std::min(w.wind, 1.0f) : 0.0f;
  ctx.thunder = thunder_of(w.storminess);
  ctx.lightning = clamp01(w.flash);
}

// Thunder starts at storminess 0.7 and is full at 0.92.
float thunder_of(float storminess) { return smooth01((storminess - 0.7f) / 0.22f); }

ProbeReading blend_side(const ProbeReading& p, const ProbeReading& c) {
  // A NaN comparison keeps the side's value.
  auto larger = [](float side, float centre) { return centre > side ? centre : side; };
  ProbeReading out;
  // Vegetation is averaged, with weights that add up to 1. Water takes the larger value instead,
  // so a shore at the centre is heard on both sides: side 0.2 and centre 0.8 give 0.68.
  out.canopy = 0.65f * p.canopy + 0.35f * c.canopy;
  out.meadow = 0.65f * p.meadow + 0.35f * c.meadow;
  out.coast = larger(p.coast, 0.85f * c.coast);
  out.river = larger(p.river, 0.85f * c.river);
  out.big_river = larger(p.big_river, 0.85f * c.big_river);
  return out;
}

void evict_probe_tiles(ProbeTileCache& cache) {
  if (cache.loaded.size() <= kProbeCacheTiles) return;
  std::vector<std::pair<std::uint64_t, core::TileKey>> order;
  order.reserve(cache.loaded.size());
  for (const auto& [key, entry] : cache.loaded) order.emplace_back(entry.stamp, key);
  // At least 1 after the early return, so drop - 1 below is a valid position. With 131 tiles, 3
  // go.
  const std::size_t drop = order.size() - kProbeCacheTiles;
  // Only the split matters, not a full sort: the oldest stamps end up in the first drop places.
  // The keys were copied out first, so erasing doesn't disturb a walk over the map.
  std::nth_element(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(drop - 1), order.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (std::size_t i = 0; i < drop; ++i) cache.loaded.erase(order[i].second);
}

void refresh_probe_cache(ProbeTileCache& cache, ProbeRetries& retries, double now) {
  planet::collect_probe_loads(cache);
  for (const ProbeLoadFailure& f : retries.receiver.drain()) {
    // A missing file isn't scheduled, as reading it again soon would fail the same way.
    if (!f.missing) retries.retry_at[f.key] = now + kProbeRetrySeconds;
  }
  for (auto it = retries.retry_at.begin(); it != retries.retry_at.end();) {
    auto entry = cache.loaded.find(it->first);
    // A loaded entry without a tile marks a failed load.
    const bool failed_entry = entry != cache.loaded.end() && !entry->second.tile;
    if (!failed_entry) {
      // Evicted or replaced; a failure still being collected stays scheduled.
      if (entry != cache.loaded.end() || !cache.pending.contains(it->first)) {
        it = retries.retry_at.erase(it);
        continue;
      }
    } else if (now >= it->second) {
      // Erasing the entry is the whole retry.
      cache.loaded.erase(entry);  // the next probe of this tile loads it again
      it = retries.retry_at.erase(it);
      continue;
    }
    ++it;
  }
}

std::optional<planet::ProbeTile> load_probe_tile_reporting(const std::filesystem::path& atlas_dir,
                                                           const core::TileKey& key,
                                                           const engine::Sender<ProbeLoadFailure>& failures) {
  auto tile = planet::load_probe_tile(atlas_dir, key);
  if (!tile) {
    // One absent layer is enough to count as missing. If both files exist, the failure had another
    // cause and may pass.
    const bool missing =
        !core::asset_file_exists(core::atlas_tile_path(atlas_dir, core::AtlasLayer::Height, key)) ||
        !core::asset_file_exists(core::atlas_tile_path(atlas_dir, core::AtlasLayer::Biome, key));
    failures.send({key, missing});
  }
  return tile;
}

void sample_probes_throttled(ProbeInputs in, ProbeOutputs out) {
  out.timer->timer.tick(in.time->delta);
  // The first call goes through at once, so the context doesn't stay at its defaults for a whole
  // interval.
  if (out.timer->started && !out.timer->timer.just_finished()) return;
  out.timer->started = true;

  ProbeTileCache& cache = *out.cache;
  cache.stamp += 1;
  refresh_probe_cache(cache, *out.retries, in.time->elapsed);
  evict_probe_tiles(cache);

  const camera::OrbitCam cam = in.camera ? **in.camera : camera::OrbitCam{};
  const double t = in.clock ? (*in.clock)->time : clock::GameClock{}.time;
  WorldContext& ctx = *out.context;
  ctx.daylight = daylight_at(t, cam.lat, cam.lon);
  ctx.summer = summer_at(t);
  apply_weather(ctx, weather_inputs(in.weather ? &**in.weather : nullptr));

  StereoProbes& st = *out.stereo;
  st.near = near_factor(cam.distance, *in.mix);
  st.far = far_factor(cam.distance, *in.mix);
  // Written as a negation so that a NaN also stops here. The mixer's master is almost zero at this
  // height, so no tiles are requested.
  if (!(st.near >= 0.01f)) {
    st.right = {};
    st.left = {};
    return;
  }

  const double lat = cam.lat, lon = cam.lon;
  const core::Vec3d l(std::cos(lat) * std::sin(lon), std::sin(lat), std::cos(lat) * std::cos(lon));
  const core::HeadingFrame frame = core::heading_frame(lat, lon, cam.heading);
  // The side probes move out with the camera: distance 1000 gives 320, while anything under 250
  // gives 80 and anything over about 2190 gives 700.
  const double spread = std::clamp(cam.distance * 0.32, 80.0, 700.0);
  // Dividing by the radius turns the ground offset into one on the unit sphere, where the
  // directions live.
  const double r = spread / core::PLANET_RADIUS;
  const double o = 0.2 * spread / core::PLANET_RADIUS;
  const core::Vec3d f = core::normalize_or_zero(frame.forward * 0.55 + l * 0.45);
  // Step sideways, return to the sphere, then lean a fifth of the spread ahead, so both ears
  // listen slightly forward of the centre.
  const core::Vec3d right = core::normalize_or_zero(core::normalize_or_zero(l - frame.left * r) + f * o);
  const core::Vec3d left = core::normalize_or_zero(core::normalize_or_zero(l + frame.left * r) + f * o);

  // Without the planet's sources (tools, tests) there is no atlas to read.
  if (!in.sources || !in.pool) {
    st.right = {};
    st.left = {};
    return;
  }
  // Everything is captured by value because a load can outlive this call.
  const planet::StartProbeLoad start = [dir = (*in.sources)->atlas_dir, pool = **in.pool,
                                        failures = out.retries->sender](const core::TileKey& k) {
    return pool.spawn([dir, k, failures] { return load_probe_tile_reporting(dir, k, failures); });
  };
  // The index is warmed by a worker; until then the probes hear no rivers.
  std::shared_ptr<const rivers::ClientRiverIndex> river_index;
  if (const auto& cell = (*in.sources)->rivers) {
    // Holding the shared pointer keeps the index alive through the three probes.
    if (auto ready = cell->try_get()) river_index = *ready;
  }
  const ProbeReading c = planet::probe_world_context(l, cache, start, river_index.get());
  const ProbeReading a = planet::probe_world_context(right, cache, start, river_index.get());
  const ProbeReading b = planet::probe_world_context(left, cache, start, river_index.get());
  st.right = blend_side(a, c);
  st.left = blend_side(b, c);
}

}  // namespace quarn::plugins::ambient_audio
