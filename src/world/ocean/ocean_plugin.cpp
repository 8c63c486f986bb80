#include "world/ocean/ocean_plugin.hpp"

namespace quarn::plugins::ocean {

bool WaterExtension::bindings(std::vector<engine::render::MaterialBinding>& out, const material::ImageIds&) const {
  out = {engine::render::uniform_binding(100, sun_dir), engine::render::uniform_binding(101, quality)};
  return true;
}

// Waves and foam (100).
void WaterExtension::constants(std::vector<engine::render::ShaderConstant>& out) const {
  out.push_back({100, quality.x > 0.0f ? 1u : 0u});
}

WaterMaterial water_material() {
  WaterMaterial m;
  m.base.alpha_mode = engine::render::AlphaMode::Blend;
  m.base.perceptual_roughness = 0.15f;
  // Deep water is all but opaque: drawn opaque before the ground, it leaves the
  // sea floor beneath it unshaded (its tenth at most of the colour is lost).
  m.base.opaque_above = kOpaqueWaterAlpha;
  return m;
}

void setup_water_material(engine::World& world) {
  world.insert_resource(WaterMaterialHandle{material::add_material(world, water_material())});
}

void OceanPlugin::build(engine::App& app) const {
  app.add_plugins(material::MaterialPlugin<WaterExtension>{});
  app.add_systems(engine::PreStartup, setup_water_material);
}

}  // namespace quarn::plugins::ocean
