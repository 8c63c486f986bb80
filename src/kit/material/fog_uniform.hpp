#pragma once
// The fog-of-war uniform: up to 32 visibility discs, bound at binding 100 of
// every fogged material ("shaders/fog.wgsl" declares it; fog.glsl here). The
// layout is the shader's uniform layout (std140): 16 bytes of header, then
// 32 discs of 32 bytes. A disc whose cosines are above 1 covers nothing.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "quarn/engine/reflect.hpp"
#include "quarn/engine/render/material.hpp"

namespace quarn::plugins::fog {

struct FogDisc {
  std::array<float, 3> center{1.0f, 0.0f, 0.0f};  // unit direction
  float cos_outer = 2.0f;
  float cos_inner = 2.0f;
  std::array<float, 3> _pad{};
  bool operator==(const FogDisc&) const = default;
};
static_assert(sizeof(FogDisc) == 32);

struct FogUniform {
  std::uint32_t count = 0;
  std::uint32_t enabled = 0;
  std::uint32_t noise_octaves = 0;
  std::uint32_t _pad = 0;
  std::array<FogDisc, 32> discs{};
  bool operator==(const FogUniform&) const = default;
};
static_assert(sizeof(FogUniform) == 1040 && offsetof(FogUniform, discs) == 16);

// The shader constants of fog.glsl in a fogged material (ids 100 and 101):
// without fog, or without its ragged edge, that code is compiled out.
inline constexpr std::uint32_t kFogConstant = 100;
inline constexpr std::uint32_t kFogEdgeConstant = 101;
inline void fog_constants(const FogUniform& fog, std::vector<engine::render::ShaderConstant>& out) {
  out.push_back({kFogConstant, fog.enabled != 0 ? 1u : 0u});
  out.push_back({kFogEdgeConstant, fog.enabled != 0 && fog.noise_octaves > 0 ? 1u : 0u});
}

}  // namespace quarn::plugins::fog

template <>
struct quarn::engine::FieldTable<quarn::plugins::fog::FogDisc> {
  using D = quarn::plugins::fog::FogDisc;
  static constexpr std::array fields{QUARN_FIELD(D, center, FieldType::Vec3), QUARN_FIELD(D, cos_outer, FieldType::F32),
                                     QUARN_FIELD(D, cos_inner, FieldType::F32)};
};

template <>
struct quarn::engine::FieldTable<quarn::plugins::fog::FogUniform> {
  using U = quarn::plugins::fog::FogUniform;
  static constexpr std::array fields{QUARN_FIELD(U, count, FieldType::U32), QUARN_FIELD(U, enabled, FieldType::U32),
                                     QUARN_FIELD(U, noise_octaves, FieldType::U32),
                                     QUARN_FIELD(U, _pad, FieldType::U32)};
};
