#pragma once
// Location probes: every 0.18 s the listener's surroundings become the world
// context of the ambient mix: daylight and season at the place the camera
// looks at, the weather values the mixer needs, how close the camera is to
// the ground (near) and how far (far, which scales the music), and what lies
// around the listener on its right and left (vegetation, warm land, coast,
// rivers). Atlas tiles for the probes are read in the background into a
// cache of at most 128 tiles; a frame never waits for a file or for the
// river index.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <unordered_map>

#include "gameplay/ambient_audio/layers.hpp"
#include "world/camera/orbit_cam_types.hpp"
#include "world/clock/clock_types.hpp"
#include "world/planet/planet_sources.hpp"
#include "world/planet/surroundings_probe.hpp"
#include "world/weather/weather_types.hpp"
#include "quarn/engine/channel.hpp"
#include "quarn/engine/system.hpp"
#include "quarn/engine/task_pool.hpp"
#include "quarn/engine/time.hpp"

namespace quarn::plugins::ambient_audio {

using planet::ProbeReading;
using planet::ProbeTileCache;

inline constexpr double kProbeInterval = 0.18;
inline constexpr std::size_t kProbeCacheTiles = 128;
// A tile that failed for another reason than a missing file is read again after this.
inline constexpr double kProbeRetrySeconds = 30.0;

struct ProbeTimer {
  engine::Timer timer{kProbeInterval, engine::Timer::Mode::Repeating};
  bool started = false;
};

struct WorldContext {
  float daylight = 0.0f;
  float summer = 0.0f;
  float rain = 0.0f;
  float wind = 0.0f;
  float thunder = 0.0f;
  float lightning = 0.0f;
};

struct StereoProbes {
  ProbeReading right;
  ProbeReading left;
  float near = 0.0f;
  float far = 0.0f;
};

// What the probes read of the weather; clear skies when the weather is absent.
struct WeatherInputs {
  float rain = 0.0f;
  float wind = 0.12f;
  float storminess = 0.0f;
  float flash = 0.0f;
};
WeatherInputs weather_inputs(const weather::Weather* weather);
// The weather part of the world context (NaN-safe: a NaN reads as none).
void apply_weather(WorldContext& ctx, const WeatherInputs& weather);

// Failed tile loads report here whether their files were missing; the others
// are read again after kProbeRetrySeconds.
struct ProbeLoadFailure {
  core::TileKey key;
  bool missing = false;
};
struct ProbeRetries {
  engine::Sender<ProbeLoadFailure> sender;
  engine::Receiver<ProbeLoadFailure> receiver;
  std::unordered_map<core::TileKey, double> retry_at;  // engine seconds
  ProbeRetries() : ProbeRetries(engine::channel<ProbeLoadFailure>()) {}

 private:
  explicit ProbeRetries(std::pair<engine::Sender<ProbeLoadFailure>, engine::Receiver<ProbeLoadFailure>> c)
      : sender(std::move(c.first)), receiver(std::move(c.second)) {}
};

// Daylight at the listener direction (unit) and the season, from the game time.
float daylight_at(double game_time, double latitude, double longitude);
float summer_at(double game_time);
// The near and far factors of a camera distance.
float near_factor(double distance, const AudioMixSettings& mix);
float far_factor(double distance, const AudioMixSettings& mix);
float thunder_of(float storminess);
// One side's reading blended with the centre's.
ProbeReading blend_side(const ProbeReading& side, const ProbeReading& centre);
// Drops the oldest-stamped tiles until at most kProbeCacheTiles remain.
void evict_probe_tiles(ProbeTileCache& cache);
// Collects finished loads, reports and schedules retries of failed ones, and
// forgets failures whose retry time has come (their next probe loads them again).
void refresh_probe_cache(ProbeTileCache& cache, ProbeRetries& retries, double now);
// The load task's body: both layers of the tile, reporting why when it fails.
std::optional<planet::ProbeTile> load_probe_tile_reporting(const std::filesystem::path& atlas_dir,
                                                           const core::TileKey& key,
                                                           const engine::Sender<ProbeLoadFailure>& failures);

struct ProbeInputs {
  engine::Res<engine::Time> time;
  std::optional<engine::Res<camera::OrbitCam>> camera;
  std::optional<engine::Res<clock::GameClock>> clock;
  std::optional<engine::Res<planet::PlanetSources>> sources;
  std::optional<engine::Res<engine::AsyncComputeTaskPool>> pool;
  engine::Res<AudioMixSettings> mix;
  std::optional<engine::Res<weather::Weather>> weather;
};
struct ProbeOutputs {
  engine::ResMut<ProbeTimer> timer;
  engine::ResMut<StereoProbes> stereo;
  engine::ResMut<WorldContext> context;
  engine::ResMut<ProbeTileCache> cache;
  engine::ResMut<ProbeRetries> retries;
};

void sample_probes_throttled(ProbeInputs in, ProbeOutputs out);

}  // namespace quarn::plugins::ambient_audio

namespace quarn::engine {
template <>
struct SystemParam<plugins::ambient_audio::ProbeInputs>
    : ParamBundle<plugins::ambient_audio::ProbeInputs, Res<Time>, std::optional<Res<plugins::camera::OrbitCam>>,
                  std::optional<Res<plugins::clock::GameClock>>, std::optional<Res<plugins::planet::PlanetSources>>,
                  std::optional<Res<AsyncComputeTaskPool>>, Res<plugins::ambient_audio::AudioMixSettings>,
                  std::optional<Res<plugins::weather::Weather>>> {};
template <>
struct SystemParam<plugins::ambient_audio::ProbeOutputs>
    : ParamBundle<plugins::ambient_audio::ProbeOutputs, ResMut<plugins::ambient_audio::ProbeTimer>,
                  ResMut<plugins::ambient_audio::StereoProbes>, ResMut<plugins::ambient_audio::WorldContext>,
                  ResMut<plugins::ambient_audio::ProbeTileCache>, ResMut<plugins::ambient_audio::ProbeRetries>> {};
}  // namespace quarn::engine
