#pragma once
// Rigs on the ground: where each unit stands at the game time, hidden and
// animated cheaply when far; which units get rigs (near the camera) and which
// lose them; and the statistics of the "units" domain.

#include <cstdint>

#include "gameplay/units/unit_anim.hpp"
#include "gameplay/units/unit_registry.hpp"
#include "gameplay/units/units_types.hpp"
#include "settings/settings.hpp"
#include "world/clock/clock_types.hpp"
#include "quarn/core/terrain_heights.hpp"
#include "quarn/engine/diagnostics.hpp"
#include "quarn/engine/ecs.hpp"
#include "quarn/engine/render/render_plugin.hpp"

namespace quarn::plugins::units {

// The entity detail factor of the graphics level `entities`.
float detail_factor(std::uint8_t entities);

inline constexpr float kHideDistance = 1600.0f;  // times q
inline constexpr float kFarDistance = 260.0f;    // times q
inline constexpr float kSpawnDistance = 1700.0f;  // times q
inline constexpr float kDespawnDistance = 2300.0f;  // times q
// Estimated bytes per known unit and per rig.
inline constexpr std::uint64_t kRecordBytes = 136, kRigBytes = 8;

// The unit's point on the sphere of radius 12742 (no terrain) at t.
glm::vec3 sphere_point(const UnitRoute& route, double t);

using CameraPositions = engine::Query<engine::GlobalTransform, engine::With<engine::render::Camera3d>>;

void update_unit_transforms(engine::Res<clock::GameClock> clock, engine::Res<core::TerrainHeights> heights,
                            std::optional<engine::Res<net::Settings>> settings, CameraPositions cameras,
                            engine::Query<engine::Mut<Unit>, engine::Mut<engine::Transform>,
                                          engine::Mut<engine::Visibility>, engine::Mut<AnimState>> rigs,
                            engine::Local<std::uint32_t> runs);

struct CullReport {
  float accumulated = 0.0f;
};
// One run of the cull over every known unit: queues near units without rigs,
// returns the rigs to drop (far and not selected).
std::vector<engine::Entity> cull_units(UnitRegistry& registry, glm::vec3 camera, float q, double t,
                                       const std::function<bool(engine::Entity)>& selected);

void cull_unit_rigs(engine::ResMut<UnitRegistry> registry, engine::Res<clock::GameClock> clock,
                    std::optional<engine::Res<net::Settings>> settings, engine::Res<engine::Time> time,
                    CameraPositions cameras, engine::Query<engine::Entity, engine::With<game::units::Selected>> selected,
                    engine::Commands commands, engine::Local<CullReport> report);

void measure_units(engine::Res<UnitRegistry> registry, engine::Res<UnitsDiag> diag, engine::Res<engine::Time> time,
                   std::optional<engine::ResMut<engine::DiagnosticsStore>> store);

}  // namespace quarn::plugins::units
