#pragma once
// The river material: the standard material (opaque, roughness 0.2) extended
// by RiverExtension, drawn with "shaders/river.wgsl" as fragment stage over
// the standard vertex stage. It carries the fog-of-war discs at binding 100
// (fixed by the shared fog shader), the sun direction (101) and the surface
// quality (102, the same setting as the sea), all three taken from what the
// frame publishes. Made before start-up.

#include <glm/glm.hpp>
#include <string_view>
#include <vector>

#include "kit/material/extended_material.hpp"
#include "kit/material/fog_uniform.hpp"

namespace quarn::plugins::rivers {

struct RiverExtension {
  glm::vec4 sun_dir{0.0f, 1.0f, 0.0f, 0.0f};
  fog::FogUniform fog;
  glm::vec4 quality{1.0f, 0.0f, 0.0f, 0.0f};

  static constexpr std::string_view kVertexShader = "";
  static constexpr std::string_view kFragmentShader = "shaders/river.wgsl";
  static constexpr bool kCastsShadows = true;
  bool bindings(std::vector<engine::render::MaterialBinding>& out, const material::ImageIds& images) const;
  void constants(std::vector<engine::render::ShaderConstant>& out) const;
  void take_sun(const glm::vec4& s) { sun_dir = s; }
  void take_fog(const fog::FogUniform& f) { fog = f; }
  void take_quality(const material::MaterialQuality& q) { quality.x = q.water; }
};

using RiverMaterial = material::ExtendedMaterial<RiverExtension>;

struct RiverMaterialHandle {
  engine::Handle<RiverMaterial> handle;
};

RiverMaterial river_material();

void setup_river_material(engine::World& world);

struct RiversPlugin {
  void build(engine::App& app) const;
};

}  // namespace quarn::plugins::rivers
