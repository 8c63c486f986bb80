#pragma once
// The terrain material: the standard material extended by GrassExtension,
// drawn with "shaders/terrain_grass.wgsl" for both stages. Beyond the standard
// material it carries the fog-of-war discs (100), the farm plots (101), the
// ground-detail quality (102, x: distance multiplier of the procedural detail,
// 0 switches it off), the sun direction (103, for the night tint) and the
// baked noise volume (104 texture, 105 sampler). One asset serves every chunk.
// It takes the fog, the sun and the ground detail the frame publishes.

#include <glm/glm.hpp>
#include <string_view>
#include <vector>

#include "kit/material/extended_material.hpp"
#include "kit/material/fog_uniform.hpp"
#include "world/farm/fields_uniform.hpp"

namespace quarn::plugins::grass {

struct GrassExtension {
  fog::FogUniform fog;
  farm::FieldsUniform fields;
  glm::vec4 quality{1.0f, 0.0f, 0.0f, 0.0f};
  glm::vec4 sun_dir{0.0f, 1.0f, 0.0f, 0.0f};
  engine::Handle<engine::Image> noise;

  static constexpr std::string_view kVertexShader = "shaders/terrain_grass.wgsl";
  static constexpr std::string_view kFragmentShader = "shaders/terrain_grass.wgsl";
  static constexpr bool kCastsShadows = true;
  // Terrain chunks read no uv1 or tangent (chunk_mesh_data makes them compact).
  static constexpr engine::render::VertexLayout kVertexLayout = engine::render::VertexLayout::Compact;
  bool bindings(std::vector<engine::render::MaterialBinding>& out, const material::ImageIds& images) const;
  void constants(std::vector<engine::render::ShaderConstant>& out) const;
  void take_fog(const fog::FogUniform& f) { fog = f; }
  void take_sun(const glm::vec4& s) { sun_dir = s; }
  void take_quality(const material::MaterialQuality& q) { quality.x = q.ground_detail; }
};

using GrassMaterial = material::ExtendedMaterial<GrassExtension>;

// The terrain material's base: the standard defaults with roughness 1.
engine::render::StandardMaterial terrain_base_material();

// Registers the terrain material type.
struct GrassPlugin {
  void build(engine::App& app) const;
};

}  // namespace quarn::plugins::grass
