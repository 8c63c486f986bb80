/*
 * Prepares what vein patches are drawn with and stores it as the VeinAssets resource. Each kind's
 * look comes from ore_material, then goes through either the fog material or a plain standard one.
 * The resource is inserted even when models or materials could not be made.
 */
#include "gameplay/veins/vein_assets.hpp"

#include "gameplay/fog/fog_extension.hpp"
#include "quarn/core/log.hpp"
#include "quarn/engine/render/render_plugin.hpp"

namespace quarn::game::veins {

engine::render::StandardMaterial ore_material(VeinKind kind) {
  engine::render::StandardMaterial m;
  m.perceptual_roughness = 0.95f;
  switch (kind) {
    case VeinKind::Stone: m.base_color = {0.42f, 0.43f, 0.45f, 1.0f}; break;
    case VeinKind::Iron:
      m.base_color = {0.36f, 0.20f, 0.13f, 1.0f};
      m.metallic = 0.35f;
      break;
    case VeinKind::Clay: m.base_color = {0.62f, 0.34f, 0.16f, 1.0f}; break;
  }
  return m;
}

// A missing renderer and a failed creation both return the empty id, so the caller has one case to
// test.
engine::render::MaterialId add_standard_material(engine::World& world, const engine::render::StandardMaterial& m) {
  auto* ctx = world.get_resource_mut<engine::render::RenderContext>();
  if (!ctx || !ctx->renderer) return {};
  auto made = ctx->renderer->add_material(m);
  if (!made) {
    core::log("render")->error("materiale non creato: {}", made.error().what());
    return {};
  }
  return *made;
}

void setup_vein_assets(engine::World& world) {
  VeinAssets assets;
  if (auto* server = world.get_resource_mut<engine::AssetServer>()) {
    // Both lists grow in step: index i in either belongs to kRockPaths[i].
    for (const char* path : kRockPaths) {
      assets.rocks.push_back(server->load<engine::scene::GltfModel>(path));
      assets.models.push_back(model_handle(assets.rocks.back()));
    }
  }
  // The fog assets must already be registered when this runs, or the ore gets the plain material.
  const bool fogged = world.contains_resource<engine::Assets<plugins::fog::FogMaterial>>();
  for (VeinKind k : {VeinKind::Stone, VeinKind::Iron, VeinKind::Clay}) {
    engine::render::MaterialId id;
    if (fogged) {
      // The ore veiled by the fog of war like the terrain around it.
      auto handle = plugins::material::add_material(world, plugins::fog::FogMaterial{ore_material(k), {}});
      // The id is taken before the handle is moved into the resource.
      id = plugins::material::gpu_material(world, handle);
      assets.fog_materials.push_back(std::move(handle));
    } else {
      id = add_standard_material(world, ore_material(k));
    }
    // A kind without a valid id gets no entry, so lookups must allow for a missing one.
    if (id.valid()) assets.materials[k] = id;
  }
  world.insert_resource(std::move(assets));
}

}  // namespace quarn::game::veins
