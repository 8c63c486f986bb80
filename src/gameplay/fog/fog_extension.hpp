#pragma once
// FogExtension: the standard material veiled by the fog of war, for meshes
// that are otherwise plain standard materials (the rocks of ore veins). It
// carries the fog uniform at binding 100 and draws with the standard vertex
// stage and "shaders/fog_ext.wgsl" as its fragment stage. Creators make it
// with the empty FogUniform; it takes the discs the frame publishes.

#include <string_view>
#include <vector>

#include "kit/material/extended_material.hpp"
#include "kit/material/fog_uniform.hpp"

namespace quarn::plugins::fog {

// The binding every fogged material gives its fog uniform ("shaders/fog.wgsl").
inline constexpr std::uint32_t kFogBinding = 100;

struct FogExtension {
  FogUniform fog;

  static constexpr std::string_view kVertexShader = "";
  static constexpr std::string_view kFragmentShader = "shaders/fog_ext.wgsl";
  static constexpr bool kCastsShadows = true;
  bool bindings(std::vector<engine::render::MaterialBinding>& out, const material::ImageIds& images) const;
  void constants(std::vector<engine::render::ShaderConstant>& out) const { fog_constants(fog, out); }
  void take_fog(const FogUniform& f) { fog = f; }
};

using FogMaterial = material::ExtendedMaterial<FogExtension>;

}  // namespace quarn::plugins::fog
