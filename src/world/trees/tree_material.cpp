/*
 * Supplies the tree material's pipeline, its bindings and the values that go into them. The free
 * functions turn wind, game time and foliage level into the vec4 blocks that bindings() later
 * hands to the shader. The image functions give a usable texture even when the atlas or the bake
 * is missing.
 */
#include "world/trees/tree_material.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "world/planet/lod.hpp"
#include "quarn/core/camera_pose.hpp"

namespace quarn::plugins::trees {

using engine::render::MaterialBinding;

engine::render::CustomMaterial TreeMaterial::pipeline() const {
  engine::render::CustomMaterial m;
  m.vertex_shader = "shaders/tree.wgsl";
  m.fragment_shader = "shaders/tree.wgsl";
  m.double_sided = true;
  // Standing trees opt out per entity; trunks and stumps cast.
  m.casts_shadows = true;
  return m;
}

bool TreeMaterial::bindings(std::vector<MaterialBinding>& out, const material::ImageIds& images) const {
  // Both images are looked up before anything is appended, so a false return leaves out as it was.
  const auto a = images(atlas);
  const auto i = images(impostor);
  if (!a || !i) return false;
  out.push_back(engine::render::uniform_binding(0, wind));
  out.push_back(engine::render::uniform_binding(1, sun));
  out.push_back(engine::render::uniform_binding(2, lod));
  out.push_back(engine::render::uniform_binding(3, season));
  out.push_back(engine::render::texture_binding(4, *a));
  out.push_back(engine::render::sampler_binding(5, *a));
  out.push_back(engine::render::texture_binding(6, *i));
  out.push_back(engine::render::sampler_binding(7, *i));
  out.push_back(engine::render::uniform_binding(100, fog));
  return true;
}

glm::vec4 tree_wind(glm::vec3 d, float strength) {
  const float inv = 1.0f / std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
  // A zero vector makes inv infinite, a NaN keeps it NaN and an overflowing length makes it 0; all
  // three give direction zero. (3, 0, 4) gives inv 0.2 and (0.6, 0, 0.8).
  const glm::vec3 dir = std::isfinite(inv) && inv > 0.0f ? d * inv : glm::vec3(0.0f);
  return {dir, strength};
}

glm::vec4 tree_sun(double t) {
  const core::Vec3f s = core::sun_direction(t);
  return {s.x, s.y, s.z, 0.4f};
}

float winter_north(double t) { return planet::season_cosine(t); }

glm::vec4 tree_lod(std::uint8_t foliage) {
  static constexpr std::array<float, 5> kFar{220.0f, 380.0f, 560.0f, 750.0f, 1000.0f};
  const float far = kFar[std::min<std::size_t>(foliage, 4)];
  // The band starts at half the far distance: level 2 gives 280 to 560, the same as the material's
  // default.
  return {far / 2.0f, far, 0.5f, 0.0f};
}

engine::Image impostor_image(const std::vector<std::uint8_t>& pixels, std::uint32_t size, std::uint32_t layers,
                             std::uint32_t mips) {
  auto img = engine::Image::with_layout(engine::ImageDimension::D2Array, engine::TextureFormat::Rgba8UnormSrgb, size,
                                        size, std::max(layers, 1u), mips, pixels);
  if (!img) {
    // Reached when the pixels do not make a valid image of that layout, such as an empty bake. It
    // remains an array texture, so it has the same dimension as the real one.
    img = engine::Image::with_layout(engine::ImageDimension::D2Array, engine::TextureFormat::Rgba8UnormSrgb, 1, 1, 1,
                                     1, std::vector<std::uint8_t>(4, 0));
  }
  img->sampler = engine::SamplerDescriptor::linear();
  img->keep_cpu_copy = false;
  return std::move(*img);
}

// The same colour that rasterize_impostor paints when it has no atlas.
engine::Image fallback_atlas_image() { return engine::Image::solid({120, 140, 90, 255}); }

}  // namespace quarn::plugins::trees
