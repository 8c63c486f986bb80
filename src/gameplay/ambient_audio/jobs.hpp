#pragma once
// Job sounds: the working villagers nearest the camera (at most eight within
// 150 units) are heard chopping, quarrying and digging where they stand,
// each on its own timer, through the engine's spatial audio with the 3D
// camera as listener. Routes are culled by a bounding cap kept per unit from
// the unit messages, so only units that can be in hearing are placed on their
// paths each frame.

#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_map>
#include <vector>

#include "gameplay/ambient_audio/catalog.hpp"
#include "gameplay/units/unit_registry.hpp"
#include "settings/settings.hpp"
#include "world/clock/clock_types.hpp"
#include "quarn/core/cube.hpp"
#include "quarn/core/vec.hpp"
#include "quarn/engine/commands.hpp"
#include "quarn/engine/query.hpp"
#include "quarn/engine/render/render_plugin.hpp"
#include "quarn/engine/time.hpp"
#include "quarn/protocol/records.hpp"

namespace quarn::plugins::ambient_audio {

inline constexpr float kHearingRadius = 150.0f;
inline constexpr std::size_t kMaxHeardUnits = 8;
inline constexpr double kFirstJobSound = 0.45;
inline constexpr float kJobSpatialScale = 0.09f;

// The smallest spherical cap (centre, angle) holding every point of a route;
// the arcs between points stay inside it while the angle is below 90°.
struct RouteCap {
  core::Vec3d centre{0.0};
  double angle = 0.0;
  bool everywhere = true;  // no useful bound: always place the unit
};
RouteCap route_cap(const units::UnitRoute& route);
// False only when no point of the cap (on the sphere of radius core::PLANET_RADIUS)
// can lie within `reach` of `listener`.
bool cap_in_reach(const RouteCap& cap, const core::Vec3d& listener, double reach);

// A route's cap, kept while the registry holds that prepared route.
struct CachedCap {
  std::shared_ptr<const units::UnitRoute> route;
  RouteCap cap;
};

struct JobSfxState {
  std::unordered_map<std::uint64_t, double> timers;  // unit id → engine seconds of its next sound
  std::uint64_t rng = 185621015;
  std::unordered_map<std::uint64_t, CachedCap> caps;  // working units seen, per unit id
};

std::optional<JobSoundKind> job_kind(protocol::UnitActivity activity);
double base_interval(JobSoundKind kind);

struct JobCandidate {
  std::uint64_t id = 0;
  core::Vec3f position{0.0f};
  JobSoundKind kind = JobSoundKind::ChopWood;
  float distance = 0.0f;
};

// The working units within hearing of `listener`, nearest eight when more.
std::vector<JobCandidate> collect_job_candidates(JobSfxState& state, const units::UnitRegistry& registry,
                                                 const core::Vec3d& listener, double game_time);

struct JobSound {
  SoundHandle sound;
  core::Vec3f position{0.0f};
};
// Advances the timers of the candidates at engine time `now`; returns the sounds to play.
std::vector<JobSound> step_job_timers(JobSfxState& state, const std::vector<JobCandidate>& candidates, double now,
                                      float bus, const SoundCatalog& catalog);

void attach_spatial_listener(engine::Commands commands,
                             engine::Query<engine::Entity, engine::With<engine::render::Camera3d>,
                                           engine::Without<engine::audio::SpatialListener>>
                                 cameras);

void spawn_job_sound(engine::Commands& commands, const JobSound& sound, float bus);

// One frame of the job sounds: nothing without a listener position; `now` is
// the engine's elapsed time, `game_time` the game clock's.
void tick_jobs(JobSfxState& state, const units::UnitRegistry* registry, const std::optional<core::Vec3d>& listener,
               double now, double game_time, float bus, const SoundCatalog& catalog, engine::Commands& commands);

struct JobInputs {
  engine::Res<engine::Time> time;
  std::optional<engine::Res<clock::GameClock>> clock;
  engine::Res<AudioMixSettings> mix;
  std::optional<engine::Res<net::Settings>> settings;
  engine::Res<SoundCatalog> catalog;
  std::optional<engine::Res<units::UnitRegistry>> registry;
};

void tick_job_sfx(JobInputs in, engine::ResMut<JobSfxState> state, engine::Commands commands,
                  engine::Query<engine::GlobalTransform, engine::With<engine::render::Camera3d>> cameras);

}  // namespace quarn::plugins::ambient_audio

namespace quarn::engine {
template <>
struct SystemParam<plugins::ambient_audio::JobInputs>
    : ParamBundle<plugins::ambient_audio::JobInputs, Res<Time>, std::optional<Res<plugins::clock::GameClock>>,
                  Res<plugins::ambient_audio::AudioMixSettings>, std::optional<Res<net::Settings>>,
                  Res<plugins::ambient_audio::SoundCatalog>, std::optional<Res<plugins::units::UnitRegistry>>> {};
}  // namespace quarn::engine
