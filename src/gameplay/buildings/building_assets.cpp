/*
 * Prepares what buildings are drawn and placed with, and recolours entity trees.
 * setup_building_assets fills one BuildingAssets with models, a composite per kind, footprints and
 * three translucent materials, then stores it along with the atlas for placement checks.
 * Composites that cannot be read are replaced by ones made in code, so a broken file does not stop
 * the setup.
 */
#include "gameplay/buildings/building_assets.hpp"

#include "gameplay/veins/vein_assets.hpp"
#include "world/planet/planet_sources.hpp"
#include "quarn/core/log.hpp"
#include "quarn/engine/hierarchy.hpp"
#include "quarn/engine/render/render_plugin.hpp"
#include "quarn/engine/ui/visuals.hpp"
#include "quarn/protocol/balance/lookups.hpp"
#include "quarn/protocol/kinds.hpp"

namespace quarn::game::buildings {

// Kinds 0 and 1 get a single model part; for the others the definition has a name and no parts, so
// it draws nothing by itself.
core::CompositeDef fallback_composite(std::uint8_t kind) {
  core::CompositeDef def;
  def.version = 1;
  def.name = std::string(protocol::file_stem(static_cast<protocol::BuildingKind>(kind)));
  if (kind == 0 || kind == 1) {
    core::PartDef part;
    part.kind = core::ModelPart{kind == 0 ? kFallbackWarehouseModel : kFallbackHouseModel, {}, std::nullopt};
    if (kind == 0) {
      part.translation = {-0.75f, -0.15f, 0.75f};
      part.scale = core::Vec3f(0.6f);
    } else {
      part.scale = core::Vec3f(0.5f);
    }
    def.parts.push_back(std::move(part));
  }
  return def;
}

// The base colour is given in sRGB and converted, so a green of 0.82 becomes about 0.64, while
// alpha and the emissive values are taken as they are. Passing a linear base colour would darken
// it.
engine::render::StandardMaterial translucent_material(float r, float g, float b, float a, float er, float eg,
                                                      float eb) {
  namespace ui = engine::ui;
  engine::render::StandardMaterial m;
  m.base_color = {ui::srgb_to_linear(r), ui::srgb_to_linear(g), ui::srgb_to_linear(b), a};
  m.emissive = {er, eg, eb, 1.0f};
  m.unlit = true;
  m.alpha_mode = engine::render::AlphaMode::Blend;
  return m;
}

void setup_building_assets(engine::World& world) {
  BuildingAssets assets;
  // Without an asset server the scene and model lists stay empty, and the rest of the setup still
  // runs.
  if (auto* server = world.get_resource_mut<engine::AssetServer>()) {
    for (const char* path : {kFallbackWarehouseModel, kFallbackHouseModel}) {
      // The scene handle is stored first because the model handle is derived from it. Both lists
      // follow the path order: warehouse at 0, house at 1.
      assets.scenes.push_back(server->load<engine::scene::GltfModel>(path));
      assets.models.push_back(model_handle(assets.scenes.back()));
    }
  }
  for (std::uint8_t kind = 0; kind < kBuildingKinds; ++kind) {
    const auto path = core::composite_path(protocol::file_stem(static_cast<protocol::BuildingKind>(kind)));
    auto parsed = core::parse_composite(path);
    if (parsed) {
      assets.composites.emplace(kind, std::move(parsed).value());
    } else {
      core::log("buildings")->warn("{} non caricato ({}); uso il fallback in codice", path.string(),
                                   parsed.error().what());
      // Keeps an entry for every kind below kBuildingKinds, whether or not its file could be
      // parsed.
      assets.composites.emplace(kind, fallback_composite(kind));
    }
  }
  for (auto& [kind, shapes] : protocol::balance::building_composite_table("assets")) {
    assets.footprints.emplace(static_cast<std::uint8_t>(kind), std::move(shapes));
  }
  assets.ghost_ok = veins::add_standard_material(world, translucent_material(0.35f, 1.0f, 0.55f, 0.4f, 0.1f, 0.6f, 0.2f));
  assets.ghost_bad =
      veins::add_standard_material(world, translucent_material(1.0f, 0.25f, 0.2f, 0.4f, 0.7f, 0.08f, 0.05f));
  assets.construction =
      veins::add_standard_material(world, translucent_material(1.0f, 0.82f, 0.2f, 0.55f, 0.55f, 0.4f, 0.05f));
  world.insert_resource(std::move(assets));
  // The placement checks share the terrain's atlas and its tile caches.
  BuildingAtlas atlas;
  if (const auto* sources = world.get_resource<plugins::planet::PlanetSources>()) atlas.atlas = sources->atlas;
  // Also covers planet sources that are present but hold no atlas yet; the directory then comes
  // from the environment.
  if (!atlas.atlas) atlas.atlas = std::make_shared<const core::Atlas>(core::atlas_dir_from_env());
  world.insert_resource(std::move(atlas));
}

// Walks the tree with its own stack instead of recursion, so depth costs no call stack. An invalid
// material changes nothing.
void set_subtree_material(engine::World& world, engine::Entity root, engine::render::MaterialId m) {
  if (!m.valid()) return;
  std::vector<engine::Entity> stack{root};
  while (!stack.empty()) {
    const engine::Entity e = stack.back();
    stack.pop_back();
    if (!world.alive(e)) continue;
    if (const auto* children = world.get<engine::Children>(e)) {
      // Children are copied to the stack before anything is inserted on this entity, and before
      // the skip below, so parts under a node without a material are still reached.
      stack.insert(stack.end(), children->entities.begin(), children->entities.end());
    }
    const auto* mat = world.get<engine::render::MeshMaterial3d>(e);
    if (!mat || mat->id == m) continue;
    world.insert(e, engine::render::MeshMaterial3d{m});
    // Marked so that the recoloured part casts no shadow; the mark is not taken off here when
    // another material is set later.
    if (!world.get<engine::render::NotShadowCaster>(e)) world.insert(e, engine::render::NotShadowCaster{});
  }
}

}  // namespace quarn::game::buildings
