/*
 * Shows the capital's wall ring under the placement ghost and colours it by whether the walls fit
 * the territory. When its timer is due, rebuild_wall_preview reads the ghost, builds a new ribbon,
 * uploads it into the one mesh kept in WallPreviewState and shows the entity; without a ghost
 * point it hides the entity instead. despawn_wall_preview removes the entity and primes the timer
 * for the next placement.
 */
#include "gameplay/borders/wall_preview.hpp"

#include <algorithm>
#include <cmath>

#include "gameplay/borders/ring_ribbon.hpp"
#include "gameplay/buildings/placement/placement_types.hpp"
#include "quarn/core/cube.hpp"
#include "quarn/engine/render/material.hpp"
#include "quarn/engine/render/render_plugin.hpp"
#include "quarn/engine/time.hpp"

namespace quarn::plugins::borders {

namespace {

// A material that cannot be made gives an invalid id, so the next rebuild tries again.
engine::render::MaterialId wall_material(engine::render::RenderContext& ctx, glm::vec3 linear) {
  engine::render::StandardMaterial m;
  m.base_color = glm::vec4(linear, 0.8f);
  m.emissive = glm::vec4(linear * 0.5f, 1.0f);
  m.alpha_mode = engine::render::AlphaMode::Blend;
  m.unlit = true;
  m.double_sided = true;
  auto made = ctx.renderer->add_material(m);
  return made ? *made : engine::render::MaterialId{};
}

// The entity is kept while hidden, so the next rebuild with a ghost point shows the same one.
void hide(engine::World& world, WallPreviewState& s) {
  if (s.entity && world.alive(*s.entity)) world.insert(*s.entity, engine::Visibility::Hidden);
}

}  // namespace

bool walls_inside(const std::optional<game::TerritoryCircle>& territory, const protocol::Vec3d& at) {
  if (!territory) return false;
  // Rounding can push the dot product of two unit vectors just past 1, where acos gives NaN; the
  // clamp prevents that. The angle times the planet radius is the distance along the ground.
  const double d = std::acos(std::clamp(glm::dot(glm::normalize(territory->center), glm::normalize(at)), -1.0, 1.0)) *
                   core::PLANET_RADIUS;
  // A territory of 40 or less leaves a margin of zero, so just its exact centre passes.
  return std::max(territory->radius - 40.0, 0.0) >= d;
}

void rebuild_wall_preview(engine::World& world) {
  if (!world.get_resource<WallPreviewState>()) world.insert_resource(WallPreviewState{});
  const auto* time = world.get_resource<engine::Time>();
  auto& s = world.resource_mut<WallPreviewState>();
  s.timer += time ? time->delta : 0.0;
  if (s.timer < kWallPreviewInterval) return;
  // Reset before the ghost is checked, so hiding keeps to the same interval as rebuilding.
  s.timer = 0.0;
  const auto* ghost = world.get_resource<game::placement::GhostState>();
  const auto* session = world.get_resource<game::Session>();
  if (!ghost || !ghost->at || !session) {
    hide(world, s);
    return;
  }
  // Without loaded terrain the ribbon is laid 0.5 over sea level.
  static const core::TerrainHeights kNone;
  const auto* heights_res = world.get_resource<core::TerrainHeights>();
  engine::render::MeshData mesh =
      build_ring_ribbon(*ghost->at, heights_res ? *heights_res : kNone, true, 40.0, 1.5f, ghost->yaw);
  auto* ctx = world.get_resource_mut<engine::render::RenderContext>();
  const bool green = walls_inside(session->territory, *ghost->at);
  if (ctx && ctx->renderer) {
    if (!s.green.valid()) s.green = wall_material(*ctx, kWallGreen);
    if (!s.red.valid()) s.red = wall_material(*ctx, kWallRed);
    // The mesh id is reused on later rebuilds; adding a new mesh each time would pile them up
    // about ten times a second.
    if (s.mesh.valid()) {
      static_cast<void>(ctx->update_mesh(s.mesh, std::move(mesh), true));
    } else if (auto id = ctx->add_mesh(std::move(mesh), true)) {
      s.mesh = *id;
    }
  }
  if (!s.entity || !world.alive(*s.entity)) {
    s.entity = world.spawn(WallPreview{}, engine::Transform{}, engine::render::NotShadowCaster{});
    if (s.mesh.valid()) world.insert(*s.entity, engine::render::Mesh3d{s.mesh});
  }
  const engine::render::MaterialId m = green ? s.green : s.red;
  if (m.valid()) world.insert(*s.entity, engine::render::MeshMaterial3d{m});
  world.insert(*s.entity, engine::Visibility::Inherited);
}

void despawn_wall_preview(engine::World& world) {
  auto* s = world.get_resource_mut<WallPreviewState>();
  if (!s) return;
  if (s->entity && world.alive(*s->entity)) world.despawn_recursive(*s->entity);
  s->entity.reset();
  // A full timer makes the first run of the next placement rebuild at once. The mesh and material
  // ids are left in the state for it to reuse.
  s->timer = kWallPreviewInterval;
}

}  // namespace quarn::plugins::borders
