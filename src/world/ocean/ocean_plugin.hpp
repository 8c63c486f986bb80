#pragma once
// The ocean: every water surface of the planet (sea and lakes, one per chunk)
// is drawn with one material, the standard material (alpha-blended, roughness
// 0.15) extended by WaterExtension: the sun direction (100) and the surface
// quality (101, x from 0, depth colour and Fresnel only, to 1, full waves and
// foam). The fragment stage is "shaders/water.wgsl"; the vertex stage is the
// standard one. The material is made before start-up and published by handle;
// it takes the sun and the water quality the frame publishes.

#include <glm/glm.hpp>
#include <string_view>
#include <vector>

#include "kit/material/extended_material.hpp"

namespace quarn::plugins::ocean {

struct WaterExtension {
  glm::vec4 sun_dir{0.0f, 1.0f, 0.0f, 0.0f};
  glm::vec4 quality{1.0f, 0.0f, 0.0f, 0.0f};

  static constexpr std::string_view kVertexShader = "";
  static constexpr std::string_view kFragmentShader = "shaders/water.wgsl";
  static constexpr bool kCastsShadows = true;
  bool bindings(std::vector<engine::render::MaterialBinding>& out, const material::ImageIds& images) const;
  void constants(std::vector<engine::render::ShaderConstant>& out) const;
  void take_sun(const glm::vec4& s) { sun_dir = s; }
  void take_quality(const material::MaterialQuality& q) { quality.x = q.water; }
};

using WaterMaterial = material::ExtendedMaterial<WaterExtension>;

// The water's alpha from which it is drawn opaque, before the ground.
inline constexpr float kOpaqueWaterAlpha = 0.9f;

struct WaterMaterialHandle {
  engine::Handle<WaterMaterial> handle;
};

WaterMaterial water_material();

// Makes the water material (pre-start-up) and inserts WaterMaterialHandle.
void setup_water_material(engine::World& world);

struct OceanPlugin {
  void build(engine::App& app) const;
};

}  // namespace quarn::plugins::ocean
