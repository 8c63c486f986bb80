/*
 * Registers the river material type with the app and, in PreStartup, stores the handle of one
 * material as a world resource for others to draw with. RiverExtension hands the renderer its
 * uniforms and shader constants.
 */
#include "world/rivers/rivers_plugin.hpp"

namespace quarn::plugins::rivers {

bool RiverExtension::bindings(std::vector<engine::render::MaterialBinding>& out, const material::ImageIds&) const {
  out = {engine::render::uniform_binding(100, fog), engine::render::uniform_binding(101, sun_dir),
         engine::render::uniform_binding(102, quality)};
  return true;
}

// The fog's (100, 101) and the ripples' (102).
void RiverExtension::constants(std::vector<engine::render::ShaderConstant>& out) const {
  fog::fog_constants(fog, out);
  // Appended after the fog's entries; the constant only tells whether quality.x is above zero,
  // while the uniform carries its value.
  out.push_back({102, quality.x > 0.0f ? 1u : 0u});
}

RiverMaterial river_material() {
  RiverMaterial m;
  m.base.perceptual_roughness = 0.2f;
  return m;
}

void setup_river_material(engine::World& world) {
  world.insert_resource(RiverMaterialHandle{material::add_material(world, river_material())});
}

void RiversPlugin::build(engine::App& app) const {
  app.add_plugins(material::MaterialPlugin<RiverExtension>{});
  app.add_systems(engine::PreStartup, setup_river_material);
}

}  // namespace quarn::plugins::rivers
