/*
 * Feeds the terrain shader from the extension's current fields: bindings uploads them and
 * constants derives shader switches from the same values.
 */
#include "world/grass/grass_extension.hpp"

namespace quarn::plugins::grass {

using engine::render::sampler_binding;
using engine::render::texture_binding;
using engine::render::uniform_binding;

bool GrassExtension::bindings(std::vector<engine::render::MaterialBinding>& out,
                              const material::ImageIds& images) const {
  // Without an id for the noise image nothing can fill 104 and 105, so the call fails and leaves
  // out as it was.
  const auto image = images(noise);
  if (!image) return false;
  out = {uniform_binding(100, fog),     uniform_binding(101, fields), uniform_binding(102, quality),
         uniform_binding(103, sun_dir), texture_binding(104, *image), sampler_binding(105, *image)};
  return true;
}

// The fog's (100, 101), the ground detail's (102) and the plots' (103).
void GrassExtension::constants(std::vector<engine::render::ShaderConstant>& out) const {
  fog::fog_constants(fog, out);
  // Any positive multiplier gives 1, so 0.25 switches on and 0 off; its size reaches the shader
  // through binding 102.
  out.push_back({102, quality.x > 0.0f ? 1u : 0u});
  farm::fields_constants(fields, out);
}

engine::render::StandardMaterial terrain_base_material() {
  engine::render::StandardMaterial m;
  m.perceptual_roughness = 1.0f;
  return m;
}

void GrassPlugin::build(engine::App& app) const { app.add_plugins(material::MaterialPlugin<GrassExtension>{}); }

}  // namespace quarn::plugins::grass
