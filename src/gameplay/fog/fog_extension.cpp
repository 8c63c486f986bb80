/*
 * Fills the material's binding list with the single fog uniform, replacing whatever out held.
 */
#include "gameplay/fog/fog_extension.hpp"

namespace quarn::plugins::fog {

bool FogExtension::bindings(std::vector<engine::render::MaterialBinding>& out, const material::ImageIds&) const {
  out = {engine::render::uniform_binding(kFogBinding, fog)};
  return true;
}

}  // namespace quarn::plugins::fog
