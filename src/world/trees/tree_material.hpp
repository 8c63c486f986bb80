#pragma once
// The one material of every tree ("shaders/tree.wgsl"): wind, sun, fade band
// and season refreshed four times a second, the colour atlas, the baked
// impostor array, and the fog-of-war discs (taken from what the frame publishes).
// Set 1 bindings: 0-3 the vec4 blocks, 4/5 the atlas, 6/7 the impostor array,
// 100 the fog.

#include <cstdint>
#include <vector>

#include <glm/glm.hpp>

#include "kit/material/custom_material.hpp"
#include "kit/material/fog_uniform.hpp"
#include "quarn/engine/asset.hpp"
#include "quarn/engine/image.hpp"

namespace quarn::plugins::trees {

struct TreeMaterial {
  glm::vec4 wind{1.0f, 0.0f, 0.35f, 0.16f};
  glm::vec4 sun{0.08289003f, 0.309017f, 0.94743747f, 0.4f};
  glm::vec4 lod{280.0f, 560.0f, 0.5f, 0.0f};
  glm::vec4 season{0.0f};
  engine::Handle<engine::Image> atlas;
  engine::Handle<engine::Image> impostor;
  fog::FogUniform fog;

  engine::render::CustomMaterial pipeline() const;
  bool bindings(std::vector<engine::render::MaterialBinding>& out, const material::ImageIds& images) const;
  void constants(std::vector<engine::render::ShaderConstant>& out) const { fog::fog_constants(fog, out); }
  void take_fog(const fog::FogUniform& f) { fog = f; }
};

// The shared material, held for the whole run.
struct TreeMaterialAsset {
  engine::Handle<TreeMaterial> handle;
};

// The wind of the material: unit direction (zero when it has none) and strength.
glm::vec4 tree_wind(glm::vec3 direction, float strength);
// The sun of the material at game time t (seconds), ambient 0.4.
glm::vec4 tree_sun(double t);
// winter_north at game time t: 1 on day 15 of the 360-day year, -1 on day 195.
float winter_north(double t);
// The fade band of a foliage level (levels above 4 count as 4).
glm::vec4 tree_lod(std::uint8_t foliage);

// The impostor array as an image (a one-layer transparent array when no bake exists).
engine::Image impostor_image(const std::vector<std::uint8_t>& pixels, std::uint32_t size, std::uint32_t layers,
                             std::uint32_t mips);
// What stands in for an atlas that cannot be loaded: one texel (120, 140, 90).
engine::Image fallback_atlas_image();

}  // namespace quarn::plugins::trees
