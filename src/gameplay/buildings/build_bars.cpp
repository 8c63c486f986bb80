/*
 * Marks unfinished buildings with a construction material and a progress bar. sync_build_bars
 * decides from the registry and the camera distance which bars exist, and stores just the building
 * id in each; update_build_bars looks that id up again to place, fill or hide the bar. The two are
 * joined by the BuildBar entities alone, so a bar whose building has left the registry is hidden
 * until the next sync drops it. tint_construction works apart from both.
 */
#include "gameplay/buildings/build_bars.hpp"

#include <algorithm>
#include <unordered_set>

#include "gameplay/buildings/building_assets.hpp"
#include "quarn/core/cube.hpp"
#include "quarn/core/terrain_probe.hpp"
#include "quarn/engine/render/camera.hpp"
#include "quarn/engine/render/render_plugin.hpp"
#include "quarn/engine/ui/interaction.hpp"
#include "quarn/engine/ui/node.hpp"
#include "quarn/engine/ui/visuals.hpp"
#include "quarn/engine/window.hpp"
#include "quarn/protocol/balance/lookups.hpp"

namespace quarn::game::buildings {

namespace ui = engine::ui;

namespace {

// The static empty set keeps the returned reference valid when no terrain resource exists.
const core::TerrainHeights& heights_of(engine::World& world) {
  static const core::TerrainHeights kNone;
  const auto* h = world.get_resource<core::TerrainHeights>();
  return h ? *h : kNone;
}

std::optional<glm::vec3> camera_position(engine::World& world) {
  for (const auto& gt : world.query<engine::GlobalTransform, engine::With<engine::render::Camera3d>>()) {
    return glm::vec3(gt.translation);
  }
  return std::nullopt;
}

}  // namespace

// Missing terrain and ground below sea level both count as height 0: a height of 10 puts the
// anchor 13.6 over the planet radius, a height of −20 puts it 3.6 over.
glm::vec3 bar_anchor(const protocol::Vec3d& at, const core::TerrainHeights& heights) {
  const glm::vec3 n = glm::normalize(glm::vec3(at));
  const std::optional<float> h = core::terrain_height_at(heights, glm::dvec3(n));
  return n * (static_cast<float>(core::PLANET_RADIUS) + std::max(h.value_or(0.0f), 0.0f) + kBarLift);
}

// Does nothing until the construction material exists. Calling it repeatedly is cheap for parts
// already tinted, which set_subtree_material skips, and it catches parts that were added since the
// last call.
void tint_construction(engine::World& world) {
  const auto* assets = world.get_resource<BuildingAssets>();
  if (!assets || !assets->construction.valid()) return;
  // Gathered first so that the query is over before components are inserted.
  std::vector<engine::Entity> sites;
  for (auto [e, b] : world.query<engine::Entity, Building>()) {
    if (!b.record.complete) sites.push_back(e);
  }
  for (engine::Entity e : sites) set_subtree_material(world, e, assets->construction);
}

// Compares the bars that should exist with those that do, drops the surplus and spawns the
// missing. A bar already there for a wanted building is left alone, so its position and fill
// survive.
void sync_build_bars(engine::World& world) {
  const auto* registry = world.get_resource<BuildingRegistry>();
  if (!registry) return;
  const std::optional<glm::vec3> cam = camera_position(world);
  const core::TerrainHeights& heights = heights_of(world);
  std::unordered_set<std::uint64_t> wanted;
  // Without a camera nothing is wanted and all bars are dropped.
  if (cam) {
    for (const auto& [id, b] : registry->buildings) {
      // The negated comparison skips sites not yet started and a progress that is NaN.
      if (b.complete || !(protocol::balance::construction_progress(b) > 0.0f)) continue;
      const glm::vec3 n = glm::normalize(glm::vec3(b.at));
      const std::optional<float> h = core::terrain_height_at(heights, glm::dvec3(n));
      const glm::vec3 ground = n * (static_cast<float>(core::PLANET_RADIUS) + std::max(h.value_or(0.0f), 0.0f));
      // Measured to the ground, while update_build_bars measures to the anchor 3.6 higher, so near
      // the limit a bar can exist and still be hidden.
      if (glm::length(ground - *cam) <= kBarReach) wanted.insert(id);
    }
  }
  std::vector<engine::Entity> drop;
  std::unordered_set<std::uint64_t> have;
  for (auto [e, bar] : world.query<engine::Entity, BuildBar>()) {
    if (wanted.contains(bar.building)) {
      have.insert(bar.building);
    } else {
      drop.push_back(e);
    }
  }
  for (engine::Entity e : drop) world.despawn_recursive(e);
  for (std::uint64_t id : wanted) {
    if (have.contains(id)) continue;
    ui::Node node;
    node.position_type = ui::PositionType::Absolute;
    node.width = ui::px(64);
    node.height = ui::px(8);
    node.border = ui::UiRect::all(ui::px(1));
    // Spawned hidden because it has no screen position until update_build_bars gives it one.
    const engine::Entity bar = world.spawn(BuildBar{id}, node, ui::PassThrough{}, engine::Visibility::Hidden,
                                           ui::BackgroundColor{ui::Color::srgba(0, 0, 0, 0.55f)},
                                           ui::BorderColor{ui::Color::srgba(0, 0, 0, 0.6f)},
                                           ui::BorderRadius::all(ui::px(3)));
    ui::Node fill;
    fill.width = ui::percent(0);
    fill.height = ui::percent(100);
    const engine::Entity f = world.spawn(BuildBarFill{}, fill, ui::PassThrough{}, ui::BorderRadius::all(ui::px(2)),
                                         ui::BackgroundColor{ui::Color::srgba(1.0f, 0.82f, 0.2f, 1.0f)});
    // The link is needed: update_build_bars reaches the fill through the bar's children.
    world.set_parent(f, bar);
  }
}

// Works in two passes: first each bar's screen point and progress are computed from the registry,
// then the nodes are changed. A missing registry or camera leaves the bars as they were.
void update_build_bars(engine::World& world) {
  const auto* registry = world.get_resource<BuildingRegistry>();
  if (!registry) return;
  std::optional<engine::render::Camera> camera;
  glm::dvec3 cam_pos{0.0};
  for (auto [c, gt] : world.query<engine::render::Camera3d, engine::GlobalTransform>()) {
    camera = c.camera;
    // The view matrix is taken relative to the camera's own position, so points given to
    // world_to_viewport must have cam_pos subtracted too; mixing the two frames would throw the
    // bars far off.
    camera->world_from_view = gt.matrix_relative_to(gt.translation);
    cam_pos = gt.translation;
    break;
  }
  if (!camera) return;
  // Used when there is no primary window.
  glm::vec2 viewport{1280.0f, 720.0f};
  for (const auto& w : world.query<engine::Window, engine::With<engine::PrimaryWindow>>()) viewport = glm::vec2(w.width(), w.height());
  const core::TerrainHeights& heights = heights_of(world);
  struct Placed {
    engine::Entity bar;
    // Stays empty when the building is gone or its anchor is out of reach, and the second pass
    // then hides the bar.
    std::optional<glm::vec2> at;
    float progress = 0.0f;
  };
  std::vector<Placed> placed;
  for (auto [e, bar] : world.query<engine::Entity, BuildBar>()) {
    Placed p{e, std::nullopt, 0.0f};
    const auto rec = registry->buildings.find(bar.building);
    if (rec != registry->buildings.end()) {
      const glm::vec3 anchor = bar_anchor(rec->second.at, heights);
      if (glm::length(glm::dvec3(anchor) - cam_pos) <= kBarReach) {
        p.at = engine::render::world_to_viewport(*camera, viewport, glm::vec3(glm::dvec3(anchor) - cam_pos));
        p.progress = protocol::balance::construction_progress(rec->second);
      }
    }
    placed.push_back(p);
  }
  for (const Placed& p : placed) {
    auto* vis = world.get_mut<engine::Visibility>(p.bar);
    if (!p.at) {
      if (vis && *vis != engine::Visibility::Hidden) *vis = engine::Visibility::Hidden;
      continue;
    }
    if (auto* node = world.get_mut<ui::Node>(p.bar)) {
      // Half of the 64 px width set at spawning, which centres the bar on the point: x = 500 gives
      // left = 468. Change both together.
      node->left = ui::px(p.at->x - 32.0f);
      node->top = ui::px(p.at->y);
    }
    if (vis && *vis != engine::Visibility::Visible) *vis = engine::Visibility::Visible;
    // Progress 0.25 gives 25 percent and anything above 1 gives 100. The argument order of max
    // turns NaN into 0.
    const float width = std::min(100.0f, std::max(0.0f, p.progress * 100.0f));
    if (const auto* children = world.get<engine::Children>(p.bar)) {
      for (engine::Entity c : children->entities) {
        if (!world.get<BuildBarFill>(c)) continue;
        if (auto* node = world.get_mut<ui::Node>(c); node && node->width != ui::percent(width)) {
          node->width = ui::percent(width);
        }
      }
    }
  }
}

}  // namespace quarn::game::buildings
