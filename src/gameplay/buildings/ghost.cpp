/*
 * Keeps a ghost of the chosen building under the cursor while PlacementMode exists, and judges the
 * spot beneath it. Each run finds the cursor's hit on the planet, moves the ghost there, checks
 * the spot and writes yaw, validity and position back to the mode. The material pass then colours
 * the ghost by that validity, and the hint text follows the mode's kind and rejection. Atlas tiles
 * the check asks for are loaded in the background for later runs.
 */
#include "gameplay/buildings/ghost.hpp"

#include <fmt/format.h>

#include "gameplay/buildings/building_assets.hpp"
#include "gameplay/buildings/building_registry.hpp"
#include "gameplay/buildings/placement/placement_types.hpp"
#include "gameplay/buildings/placement_checks.hpp"
#include "gameplay/buildings/surface_frame.hpp"
#include "gameplay/veins/vein_registry.hpp"
#include "kit/pointer_ray.hpp"
#include "kit/ui/skins.hpp"
#include "shared/world_seed.hpp"
#include "world/planet/planet_sources.hpp"
#include "quarn/core/terrain_probe.hpp"
#include "quarn/engine/render/render_plugin.hpp"
#include "quarn/engine/ui/interaction.hpp"
#include "quarn/engine/ui/node.hpp"
#include "quarn/engine/ui/text.hpp"

namespace quarn::game::buildings {

namespace ui = engine::ui;
using placement::PlacementMode;

namespace {

// Takes a list gathered beforehand, so no query is being walked while entities disappear; the
// alive test skips those already gone.
void despawn_all(engine::World& world, std::vector<engine::Entity> roots) {
  for (engine::Entity e : roots) {
    if (world.alive(e)) world.despawn_recursive(e);
  }
}

std::vector<engine::Entity> ghosts(engine::World& world) {
  std::vector<engine::Entity> out;
  for (auto [e, g] : world.query<engine::Entity, BuildingGhost>()) out.push_back(e);
  return out;
}

// One load runs at a time. Requests made while a task is unfinished are dropped, not queued; the
// spot check runs again as the ghost follows the cursor and can ask anew.
void load_wanted_tiles(engine::World& world, std::shared_ptr<const core::Atlas> atlas,
                       std::vector<core::AtlasTileRequest> wanted) {
  if (wanted.empty() || !atlas) return;
  if (!world.get_resource<GhostTileLoads>()) world.insert_resource(GhostTileLoads{});
  auto& loads = world.resource_mut<GhostTileLoads>();
  if (loads.task.valid() && !loads.task.is_finished()) return;
  // The job owns a share of the atlas, which keeps it alive until the tiles are loaded, whatever
  // happens to the resource.
  auto job = [atlas = std::move(atlas), wanted = std::move(wanted)] {
    for (const auto& w : wanted) core::atlas_load_tile(*atlas, w);
    return true;
  };
  if (const auto* pool = world.get_resource<engine::AsyncComputeTaskPool>()) {
    loads.task = pool->spawn(std::move(job));
  } else {
    job();  // no pool (tools, tests): load here
  }
}

}  // namespace

std::string placement_hint(std::uint8_t kind, const std::optional<std::string>& rejected) {
  const BuildingKindInfo* info = building_kind_info(kind);
  std::string text = fmt::format("Placing: {}\nLeft click = place · Q/E = rotate", info ? info->name : "?");
  text += " · Esc = cancel";
  if (rejected) text += fmt::format("\n⚠ {}", *rejected);
  return text;
}

void ghost_follow_cursor(engine::World& world) {
  const auto* mode_ptr = world.get_resource<PlacementMode>();
  const auto* assets = world.get_resource<BuildingAssets>();
  // A missing mode means no placement is under way, so this branch also clears away a ghost left
  // from the last one.
  if (!mode_ptr || !assets) {
    despawn_all(world, ghosts(world));
    return;
  }
  const std::uint8_t kind = mode_ptr->kind;
  std::vector<engine::Entity> roots = ghosts(world);
  // A ghost of another kind (a cancel and a new request in one frame) goes.
  std::vector<engine::Entity> stale;
  for (engine::Entity e : roots) {
    const auto* g = world.get<BuildingGhost>(e);
    if (g && g->kind != kind) stale.push_back(e);
  }
  if (!stale.empty()) {
    despawn_all(world, stale);
    roots = ghosts(world);
  }
  static const core::TerrainHeights kNone;
  const auto* heights_res = world.get_resource<core::TerrainHeights>();
  const core::TerrainHeights& heights = heights_res ? *heights_res : kNone;
  std::optional<protocol::Vec3d> hit;
  // A missing ray and a ray that misses the planet both leave `hit` empty, which hides the ghost
  // further down.
  if (auto ray = plugins::hud::cursor_ray(world)) hit = core::cursor_planet_hit(*ray, heights);
  if (roots.empty()) {
    const engine::Entity root = world.spawn(BuildingGhost{kind}, engine::Transform{}, engine::Visibility::Hidden);
    // The model's commands are applied at once, after the inner scope has ended the Commands
    // object. The new ghost stays hidden and its spot invalid for this run; the next run positions
    // it.
    engine::CommandQueue queue;
    {
      engine::Commands commands(world, queue);
      spawn_kind_model(commands, root, world.get_resource_mut<engine::AssetServer>(),
                       world.resource<BuildingAssets>(), kind);
    }
    queue.apply(world);
    auto& mode = world.resource_mut<PlacementMode>();
    mode.at.reset();
    mode.valid = false;
    return;
  }
  if (roots.size() > 1) return;
  const engine::Entity ghost = roots.front();
  // Clearing both fields keeps the mode from holding the last good spot while the cursor is off
  // the planet.
  if (!hit) {
    world.insert(ghost, engine::Visibility::Hidden);
    auto& mode = world.resource_mut<PlacementMode>();
    mode.valid = false;
    mode.at.reset();
    return;
  }
  float yaw = mode_ptr->yaw;
  // Until the player rotates the ghost, its heading is taken anew from the first camera's position
  // on each run; after that the mode's own yaw is kept.
  if (!mode_ptr->rotated) {
    for (const auto& gt : world.query<engine::GlobalTransform, engine::With<engine::render::Camera3d>>()) {
      yaw = heading_toward_point(*hit, glm::vec3(gt.translation));
      break;
    }
  }
  world.insert(ghost, surface_transform_with_roll(*hit, heights, yaw, 0.0f));
  world.insert(ghost, engine::Visibility::Visible);

  std::vector<core::AtlasTileRequest> wanted;
  SpotInputs in;
  // SpotInputs holds raw pointers, so these local shared pointers must keep the atlas and the
  // river index alive until the check is done.
  std::shared_ptr<const core::Atlas> atlas;
  if (const auto* a = world.get_resource<BuildingAtlas>()) atlas = a->atlas;
  in.atlas = atlas.get();
  if (const auto* seed = world.get_resource<WorldSeed>()) in.world_seed = seed->value;
  std::shared_ptr<const plugins::rivers::ClientRiverIndex> rivers;
  if (const auto* sources = world.get_resource<plugins::planet::PlanetSources>()) {
    in.felled = sources->felled_trees.get();
    if (sources->rivers) {
      const auto got = sources->rivers->try_get();
      // The flag tells the check whether a river index was available, separately from the pointer
      // itself.
      in.rivers_ready = got.has_value();
      if (got) rivers = *got;
    }
  }
  in.rivers = rivers.get();
  in.registry = world.get_resource<BuildingRegistry>();
  in.assets = world.get_resource<BuildingAssets>();
  in.veins = world.get_resource<veins::VeinRegistry>();
  in.wanted = &wanted;
  const SpotCheck check = check_spot(in, kind, *hit);
  // `wanted` may be moved only now, because the check writes to it through `in.wanted`.
  load_wanted_tiles(world, atlas, std::move(wanted));
  auto& mode = world.resource_mut<PlacementMode>();
  // The yaw on show is written back, so the mode holds the heading the player sees.
  mode.yaw = yaw;
  mode.valid = check == SpotCheck::Ok;
  mode.at = hit;
}

// Spawns the hint node once, edits its text while placement lasts and removes it when the mode is
// gone.
void update_placement_hud(engine::World& world) {
  const auto* mode = world.get_resource<PlacementMode>();
  std::vector<engine::Entity> nodes;
  for (auto [e, t] : world.query<engine::Entity, PlacementHudText>()) nodes.push_back(e);
  if (!mode) {
    despawn_all(world, nodes);
    return;
  }
  const std::string text = placement_hint(mode->kind, mode->rejected);
  if (!nodes.empty()) {
    for (engine::Entity e : nodes) {
      // The text is assigned only when it differs, so an unchanged hint is left alone.
      if (auto* t = world.get_mut<ui::Text>(e); t && t->value != text) t->value = text;
    }
    return;
  }
  ui::Node node;
  node.position_type = ui::PositionType::Absolute;
  node.left = ui::px(16);
  node.bottom = ui::px(24);
  node.padding = ui::UiRect::axes(ui::px(11.5f), ui::px(10));
  const engine::Entity e = world.spawn(PlacementHudText{}, node, ui::PassThrough{},
                                       ui::Text{text, 15.0f, ui::Color::srgba(0.24f, 0.16f, 0.09f, 1.0f)});
  // The panel image is optional: without skins the hint is plain text.
  if (const auto* skins = world.get_resource<plugins::hud::Skins>()) world.insert(e, skins->panel_image());
}

void apply_ghost_materials(engine::World& world) {
  const auto* assets = world.get_resource<BuildingAssets>();
  const auto* mode = world.get_resource<PlacementMode>();
  if (!assets || !mode) return;
  // Validity can change with each cursor move, so the material is chosen again on every run. A
  // ghost with no judged spot has `valid` false and gets the bad material.
  const engine::render::MaterialId m = mode->valid ? assets->ghost_ok : assets->ghost_bad;
  for (engine::Entity e : ghosts(world)) set_subtree_material(world, e, m);
}

}  // namespace quarn::game::buildings
