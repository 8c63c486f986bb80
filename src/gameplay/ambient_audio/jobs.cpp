/*
 * Plays the work sounds of units around the camera. Each frame tick_job_sfx gathers the listener,
 * both clocks and the volume, and tick_jobs passes them on: collect_job_candidates picks the
 * audible units, step_job_timers decides which of them are due, and spawn_job_sound creates an
 * entity for each sound. JobSfxState carries the timers, the random state and the cached route
 * caps from one frame to the next. Sound timers run on engine time, whereas positions on the
 * routes follow the game clock.
 */
#include "gameplay/ambient_audio/jobs.hpp"

#include <algorithm>
#include <cmath>

#include <glm/geometric.hpp>

#include "quarn/core/cube.hpp"
#include "quarn/engine/transform.hpp"
#include "quarn/protocol/geometry.hpp"

namespace quarn::plugins::ambient_audio {
namespace {

// In radians. The atan2 form stays accurate for tiny and nearly opposite angles, where acos loses
// precision, and the vectors need not have unit length.
double angle_between(const core::Vec3d& a, const core::Vec3d& b) {
  return std::atan2(glm::length(glm::cross(a, b)), glm::dot(a, b));
}

}  // namespace

// The centre is the direction of the summed points and the angle reaches to the farthest of them.
// The early returns leave `everywhere` at its default of true, so a route without a usable bound
// is never culled.
RouteCap route_cap(const units::UnitRoute& route) {
  RouteCap cap;
  core::Vec3d sum(0.0);
  for (const auto& p : route.points) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) return cap;
    sum = sum + p;
  }
  // Points on opposite sides can cancel out, which leaves no direction for the centre.
  if (route.points.empty() || glm::length(sum) < 1e-9) return cap;
  cap.centre = core::normalize_or_zero(sum);
  for (const auto& p : route.points) cap.angle = std::max(cap.angle, angle_between(cap.centre, core::normalize_or_zero(p)));
  // Beyond a hemisphere the arcs may leave the cap.
  cap.everywhere = !(cap.angle < M_PI / 2 - 1e-6);
  return cap;
}

bool cap_in_reach(const RouteCap& cap, const core::Vec3d& listener, double reach) {
  if (cap.everywhere) return true;
  const double l = glm::length(listener);
  if (!(l > 0.0)) return true;
  // The angle from the listener's direction to the cap's edge, or 0 when it lies inside the cap.
  // With the centre 0.5 rad away and a cap of 0.3 rad, the gap is 0.2 rad.
  const double gap = std::max(0.0, angle_between(cap.centre, listener / l) - cap.angle);
  const double r = core::PLANET_RADIUS;
  // Law of cosines for the squared distance from the listener to the nearest point of the cap on
  // the sphere.
  const double nearest2 = r * r + l * l - 2.0 * r * l * std::cos(gap);
  // Written as a negation so that a NaN counts as in reach; the exact distance test then decides.
  return !(nearest2 > reach * reach);
}

std::optional<JobSoundKind> job_kind(protocol::UnitActivity activity) {
  switch (static_cast<std::uint8_t>(activity)) {
    case 2: return JobSoundKind::ChopWood;
    case 3: return JobSoundKind::MineStone;
    case 4: return JobSoundKind::DigClay;
    default: return std::nullopt;
  }
}

// Mean seconds between two sounds of one unit, before the random spread.
double base_interval(JobSoundKind kind) {
  switch (kind) {
    case JobSoundKind::ChopWood: return 1.15;
    case JobSoundKind::MineStone: return 1.05;
    case JobSoundKind::DigClay: return 1.3;
  }
  return 1.15;
}

std::vector<JobCandidate> collect_job_candidates(JobSfxState& state, const units::UnitRegistry& registry,
                                                 const core::Vec3d& listener, double game_time) {
  std::vector<JobCandidate> out;
  // The cull keeps a margin: the exact distance below decides at the edge.
  const double reach = kHearingRadius + 1.0;
  const core::Vec3f l(static_cast<float>(listener.x), static_cast<float>(listener.y), static_cast<float>(listener.z));
  for (const auto& [id, entry] : registry.units) {
    const auto kind = job_kind(entry.record.activity);
    if (!kind || !entry.route) continue;
    CachedCap& cached = state.caps[id];
    // Comparing the pointers is enough to notice a new route: the cache shares ownership of the
    // old one, so its address cannot be reused meanwhile.
    if (cached.route != entry.route) cached = {entry.route, route_cap(*entry.route)};  // once per record
    if (!cap_in_reach(cached.cap, listener, reach)) continue;
    const core::Vec3d dir = entry.route->pose(game_time).position;
    const core::Vec3f p(static_cast<float>(dir.x * core::PLANET_RADIUS), static_cast<float>(dir.y * core::PLANET_RADIUS),
                        static_cast<float>(dir.z * core::PLANET_RADIUS));
    const float d = glm::length(p - l);
    // A NaN distance fails this test and the unit is left out.
    if (d <= kHearingRadius) out.push_back({id, p, *kind, d});
  }
  // Caps of units that left the registry go now and then.
  if (state.caps.size() > registry.units.size() + 1024) {
    std::erase_if(state.caps, [&](const auto& kv) { return !registry.units.contains(kv.first); });
  }
  if (out.size() > kMaxHeardUnits) {
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.distance < b.distance; });
    out.resize(kMaxHeardUnits);
  }
  return out;
}

// Candidates must be this frame's full list, since a timer whose unit is not among them is erased.
// A unit that returns to hearing therefore starts again with the first delay.
std::vector<JobSound> step_job_timers(JobSfxState& state, const std::vector<JobCandidate>& candidates, double now,
                                      float bus, const SoundCatalog& catalog) {
  for (auto it = state.timers.begin(); it != state.timers.end();) {
    const bool heard = std::any_of(candidates.begin(), candidates.end(), [&](const auto& c) { return c.id == it->first; });
    it = heard ? std::next(it) : state.timers.erase(it);
  }
  std::vector<JobSound> out;
  // Also stops on a NaN volume. Timers are left as they are while muted, so those that fell due
  // meanwhile sound on the first audible frame.
  if (!(bus > 0.0001f)) return out;
  for (const JobCandidate& c : candidates) {
    auto timer = state.timers.find(c.id);
    if (timer == state.timers.end()) {
      state.timers[c.id] = now + kFirstJobSound;
      continue;
    }
    if (timer->second > now) continue;
    const double u = draw_unit(state.rng);
    // Spreads the interval by up to 22 % either way: 1.15 s becomes about 0.90 to 1.40 s. Counting
    // from `now`, not from the due time, prevents a burst of catch-up sounds after a long frame.
    timer->second = now + std::max(base_interval(c.kind) * (1.0 + 0.22 * (2.0 * u - 1.0)), 0.2);
    auto list = catalog.jobs.find(c.kind);
    // The timer has already moved on, so a kind without files is not retried every frame.
    if (list == catalog.jobs.end() || list->second.empty()) continue;
    out.push_back({list->second[draw_index(state.rng, list->second.size())], c.position});
  }
  return out;
}

void attach_spatial_listener(engine::Commands commands,
                             engine::Query<engine::Entity, engine::With<engine::render::Camera3d>,
                                           engine::Without<engine::audio::SpatialListener>>
                                 cameras) {
  // The query skips cameras that already have a listener, so later cameras get one too and none is
  // given twice.
  for (engine::Entity e : cameras) {
    commands.entity(e).insert(engine::audio::SpatialListener{{-4.0f, 0.0f, 0.0f}, {4.0f, 0.0f, 0.0f}});
  }
}

void spawn_job_sound(engine::Commands& commands, const JobSound& sound, float bus) {
  engine::audio::PlaybackSettings s = engine::audio::PlaybackSettings::despawn().with_volume(bus).with_spatial(true);
  s.spatial_scale = kJobSpatialScale;
  const auto t = engine::Transform::from_xyz(sound.position.x, sound.position.y, sound.position.z);
  // The global transform is set along with the local one, so the sound has its world position from
  // the moment it is spawned.
  commands.spawn(engine::audio::AudioPlayer{sound.sound}, s, t, engine::GlobalTransform::from(t));
}

void tick_jobs(JobSfxState& state, const units::UnitRegistry* registry, const std::optional<core::Vec3d>& listener,
               double now, double game_time, float bus, const SoundCatalog& catalog, engine::Commands& commands) {
  if (!listener) return;
  // Without a registry an empty one stands in, so the timers of former units are still cleared.
  const units::UnitRegistry none;
  const auto candidates = collect_job_candidates(state, registry ? *registry : none, *listener, game_time);
  for (const JobSound& s : step_job_timers(state, candidates, now, bus, catalog)) spawn_job_sound(commands, s, bus);
}

void tick_job_sfx(JobInputs in, engine::ResMut<JobSfxState> state, engine::Commands commands,
                  engine::Query<engine::GlobalTransform, engine::With<engine::render::Camera3d>> cameras) {
  std::optional<core::Vec3d> listener;
  if (auto cam = cameras.first()) listener = cam->translation;
  // Without a clock resource the time of a default-constructed clock is used.
  const double game_time = in.clock ? (*in.clock)->time : clock::GameClock{}.time;
  const float bus = effect_bus(*in.mix, in.settings ? &**in.settings : nullptr);
  tick_jobs(*state, in.registry ? &**in.registry : nullptr, listener, in.time->elapsed, game_time, bus, *in.catalog,
            commands);
}

}  // namespace quarn::plugins::ambient_audio
