/*
 * Places unit rigs on the terrain at the game time and decides by camera distance which units have
 * a rig. cull_units works from the registry's routes, so it also covers units without a rig: near
 * ones go to the backlog, far ones lose their rig. update_unit_transforms then handles the rigs
 * that exist. Both scale their distances by the detail factor q from the graphics settings.
 */
#include "gameplay/units/unit_motion.hpp"

#include <algorithm>
#include <array>

#include "gameplay/units/unit_scale.hpp"
#include "quarn/core/cube.hpp"
#include "quarn/core/env.hpp"
#include "quarn/core/log.hpp"
#include "quarn/core/terrain_probe.hpp"

namespace quarn::plugins::units {

// Levels above 4 use the last entry. At level 0 the hide distance of 1600 shrinks to 560, at level
// 4 it grows to 2000.
float detail_factor(std::uint8_t entities) {
  static constexpr std::array<float, 5> kQ{0.35f, 0.55f, 0.8f, 1.0f, 1.25f};
  return kQ[std::min<std::size_t>(entities, 4)];
}

namespace {

float q_of(const std::optional<engine::Res<net::Settings>>& settings) {
  return detail_factor(settings ? (*settings)->graphics.entities : net::Settings{}.graphics.entities);
}

// Without a camera this is the planet's centre. Surface units are then about 12742 away, past the
// largest hide distance of 2000, so update_unit_transforms hides them.
glm::vec3 camera_position(CameraPositions& cameras) {
  auto cam = cameras.first();
  return cam ? glm::vec3(cam->translation) : glm::vec3(0.0f);
}

// On only when set, not empty and not exactly "0".
bool cull_debug() {
  const auto v = core::env_string("QUARN_CULL_DEBUG");
  return v && !v->empty() && *v != "0";
}

}  // namespace

glm::vec3 sphere_point(const UnitRoute& route, double t) {
  return glm::vec3(route.pose(t).position) * static_cast<float>(core::PLANET_RADIUS);
}

void update_unit_transforms(engine::Res<clock::GameClock> clock, engine::Res<core::TerrainHeights> heights,
                            std::optional<engine::Res<net::Settings>> settings, CameraPositions cameras,
                            engine::Query<engine::Mut<Unit>, engine::Mut<engine::Transform>,
                                          engine::Mut<engine::Visibility>, engine::Mut<AnimState>> rigs,
                            engine::Local<std::uint32_t> runs) {
  const double t = clock->time;
  const float q = q_of(settings);
  const float s = unit_scale();
  const glm::vec3 c = camera_position(cameras);
  ++*runs;
  std::uint32_t n = 0;
  for (auto [unit, transform, visibility, anim] : rigs) {
    // Counted before any skip, so that a rig's turn in the check below does not depend on what
    // other rigs are doing.
    ++n;
    const Unit& u = unit.read();
    if (!u.route) continue;
    const bool travelling = u.route->travelling(t);
    // A settled unit is refreshed on one run in 32, spread by its place in the query: of 64
    // settled rigs, two are handled per run. Its height, visibility and far flag can therefore lag
    // by up to 31 runs. A unit that has just stopped still has settled false and gets one more
    // full update.
    if (!travelling && u.settled && (*runs + n) % 32 != 0) continue;
    const protocol::RoutePose pose = u.route->pose(t);
    // A pose without a heading keeps the last one, so a unit does not turn when it stops.
    std::optional<glm::vec3> heading = u.last_heading;
    if (pose.heading) heading = glm::vec3(*pose.heading);
    if (heading != u.last_heading || u.settled != !travelling) {
      unit->last_heading = heading;
      unit->settled = !travelling;
    }
    const core::SurfaceTransform st = core::surface_transform_at(pose.position, heading, *heights, s);
    engine::Transform next;
    next.translation = glm::dvec3(st.translation);
    next.rotation = st.rotation;
    next.scale = st.scale;
    transform.set_if_neq(next);
    const float d = glm::distance(st.translation, c);
    visibility.set_if_neq(d > kHideDistance * q ? engine::Visibility::Hidden : engine::Visibility::Inherited);
    const bool far = d > kFarDistance * q;
    // The flag is written only when it flips, which keeps AnimState from being marked as changed
    // on each run.
    if (anim.read().far != far) anim->far = far;
  }
}

// The gap between the two distances stops rigs from flickering at a border. With q = 1, a unit at
// 2000 keeps a rig it has but does not get a new one. Spawning starts at 1700, before the 1600 at
// which rigs become visible. Each registry entry must have a route, as it is dereferenced
// unchecked.
std::vector<engine::Entity> cull_units(UnitRegistry& r, glm::vec3 camera, float q, double t,
                                       const std::function<bool(engine::Entity)>& selected) {
  std::vector<engine::Entity> dropped;
  const float spawn = kSpawnDistance * q, despawn = kDespawnDistance * q;
  for (const auto& [id, entry] : r.units) {
    const float d = glm::distance(sphere_point(*entry.route, t), camera);
    if (auto it = r.entities.find(id); it != r.entities.end()) {
      if (d > despawn && !selected(it->second)) {
        dropped.push_back(it->second);
        // The registry forgets the rig here, so the caller has to despawn the returned entities or
        // they stay in the world without an owner.
        r.entities.erase(it);
      }
    } else if (d <= spawn && r.queued.insert(id).second) {
      r.backlog.push_back(id);
    }
  }
  return dropped;
}

void cull_unit_rigs(engine::ResMut<UnitRegistry> registry, engine::Res<clock::GameClock> clock,
                    std::optional<engine::Res<net::Settings>> settings, engine::Res<engine::Time> time,
                    CameraPositions cameras, engine::Query<engine::Entity, engine::With<game::units::Selected>> selected,
                    engine::Commands commands, engine::Local<CullReport> report) {
  auto cam = cameras.first();
  // Without a camera there is no distance to judge by, so rigs and backlog stay as they are.
  if (!cam) return;
  const glm::vec3 c(cam->translation);
  for (engine::Entity e : cull_units(*registry, c, q_of(settings), clock->time,
                                     [&](engine::Entity e) { return selected.contains(e); })) {
    commands.entity(e).despawn_recursive();
  }
  if (!cull_debug()) return;
  report->accumulated += time->delta_secs();
  // Time adds up only while the debug variable is on, giving a report about every two seconds.
  if (report->accumulated < 2.0f) return;
  report->accumulated = 0.0f;
  const UnitRegistry& r = registry.read();
  if (r.units.empty()) return;
  core::log("units")->info("[cull] rig attivi {} / {} unità (backlog {})", r.entities.size(), r.units.size(),
                           r.backlog.size());
}

void measure_units(engine::Res<UnitRegistry> registry, engine::Res<UnitsDiag> diag, engine::Res<engine::Time> time,
                   std::optional<engine::ResMut<engine::DiagnosticsStore>> store) {
  if (!store) return;
  const auto units = static_cast<std::uint64_t>(registry->units.size());
  const auto rigs = static_cast<std::uint64_t>(registry->entities.size());
  auto& s = (*store).bypass_change_detection();
  s.add(diag->count, static_cast<double>(units), time->elapsed);
  // An estimate from counts, not a measurement: 1000 units with 200 rigs give 136000 + 1600 =
  // 137600 bytes.
  s.add(diag->ram, static_cast<double>(units * kRecordBytes + rigs * kRigBytes), time->elapsed);
  s.add(diag->vram, 0.0, time->elapsed);
}

}  // namespace quarn::plugins::units
