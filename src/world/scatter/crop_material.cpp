/*
 * Fills the uniforms of a crop field's material and lists its bindings. sown_crop_material sets a
 * field's lasting values once; apply_crop_lighting later overwrites wind and sun in the stored
 * materials, calling crop_wind with each field's rotation; bindings then passes the current values
 * on in slots 0 to 6.
 */
#include "world/scatter/crop_material.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

namespace quarn::plugins::scatter {

engine::render::CustomMaterial CropMaterial::pipeline() const {
  engine::render::CustomMaterial m;
  m.vertex_shader = "shaders/crop.wgsl";
  m.fragment_shader = "shaders/crop.wgsl";
  m.alpha_mode = engine::render::AlphaMode::Mask;
  // The cards are flat, so with one side only a plant would vanish when seen from behind.
  m.double_sided = true;
  m.casts_shadows = true;
  m.shadow_fragment_shader = "shaders/crop_shadow.wgsl";
  return m;
}

bool CropMaterial::bindings(std::vector<engine::render::MaterialBinding>& out,
                            const material::ImageIds& images) const {
  const auto a = images(atlas);
  // Tested before the first push, so a failed call leaves out untouched.
  if (!a) return false;
  out.push_back(engine::render::uniform_binding(0, wind));
  out.push_back(engine::render::uniform_binding(1, sun));
  out.push_back(engine::render::uniform_binding(2, crop));
  out.push_back(engine::render::uniform_binding(3, tint_young));
  out.push_back(engine::render::uniform_binding(4, tint_ripe));
  out.push_back(engine::render::texture_binding(5, *a));
  out.push_back(engine::render::sampler_binding(6, *a));
  return true;
}

CropMaterial sown_crop_material(const CropKind& kind, float stiffness, float growth,
                                engine::Handle<engine::Image> atlas) {
  CropMaterial m;
  // The stage count is the constant 3, equal to the stages of all four kCropKinds entries; it is
  // not read from kind.
  m.crop = {stiffness, growth, 3.0f, kind.tip_first};
  m.tint_young = {kind.young, 0.9f};
  m.tint_ripe = {kind.ripe, 60.0f};
  m.atlas = std::move(atlas);
  return m;
}

glm::vec4 crop_wind(glm::vec3 d, float strength, const glm::quat& rotation) {
  // A zero vector gives an infinite inv and an overflowing one gives 0; both become a zero
  // direction and end in the (1, 0, 0) result.
  const float inv = 1.0f / std::sqrt(glm::dot(d, d));
  const glm::vec3 dir = std::isfinite(inv) && inv > 0.0f ? d * inv : glm::vec3(0.0f);
  const glm::vec3 local = glm::inverse(rotation) * dir;
  const float len = std::sqrt(local.x * local.x + local.z * local.z);
  if (!(len > 0.0f) || !std::isfinite(len)) return {1.0f, 0.0f, 0.0f, strength};
  return {local.x / len, 0.0f, local.z / len, strength};
}

void apply_crop_lighting(engine::Assets<CropMaterial>& materials, CropFields& fields, glm::vec3 wind,
                         float strength, glm::vec3 sun, float ambient) {
  for (auto [mesh, held] : fields) {
    CropMaterial* m = materials.get_mut(held.handle);
    if (!m) continue;
    m->wind = crop_wind(wind, strength, mesh.rotation);
    m->sun = glm::vec4(sun, ambient);
  }
}

float parse_crop_growth(std::string_view text) {
  float v = 0.0f;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // from_chars stops at the first character it can't use, so end must reach the end of the text:
  // "0.5x" gives 1, not 0.5.
  if (ec != std::errc{} || end != text.data() + text.size() || !std::isfinite(v)) return 1.0f;
  return std::clamp(v, 0.0f, 1.0f);
}

}  // namespace quarn::plugins::scatter
