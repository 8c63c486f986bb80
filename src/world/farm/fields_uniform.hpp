#pragma once
// The farm plots painted on the terrain: up to 64 rectangles, bound at
// binding 101 of the terrain material (fields.glsl). Shader uniform layout
// (std140): the count padded to 16 bytes, then 64 rectangles of 96 bytes. An
// empty rectangle has negative half sizes.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "quarn/engine/reflect.hpp"
#include "quarn/engine/render/material.hpp"

namespace quarn::plugins::farm {

struct FieldRect {
  std::array<float, 3> center{0.0f, 0.0f, 0.0f};
  float half_x = -1.0f;
  std::array<float, 3> tangent{1.0f, 0.0f, 0.0f};
  float half_z = -1.0f;
  std::array<float, 3> bitangent{0.0f, 0.0f, 1.0f};
  float edge_fade = 1.0f;
  std::array<float, 3> soil_lo{0.0f, 0.0f, 0.0f};
  float furrow_pitch = 0.0f;
  std::array<float, 3> soil_hi{0.0f, 0.0f, 0.0f};
  float furrow_depth = 0.0f;
  float grain = 1.0f;
  float roughness = 1.0f;
  std::array<float, 2> _pad{};
  bool operator==(const FieldRect&) const = default;
};
static_assert(sizeof(FieldRect) == 96);

struct FieldsUniform {
  std::uint32_t count = 0;
  std::array<std::uint32_t, 3> _pad{};
  std::array<FieldRect, 64> rects{};
  bool operator==(const FieldsUniform&) const = default;
};
static_assert(sizeof(FieldsUniform) == 6160 && offsetof(FieldsUniform, rects) == 16);

// The shader constant of fields.glsl (id 103 of the terrain material): with no
// plot to paint, the loop over them is compiled out (llvmpipe would run its
// body once for every pixel, whatever the count).
inline constexpr std::uint32_t kFieldsConstant = 103;
inline void fields_constants(const FieldsUniform& fields, std::vector<engine::render::ShaderConstant>& out) {
  out.push_back({kFieldsConstant, fields.count > 0 ? 1u : 0u});
}

}  // namespace quarn::plugins::farm

template <>
struct quarn::engine::FieldTable<quarn::plugins::farm::FieldRect> {
  using R = quarn::plugins::farm::FieldRect;
  static constexpr std::array fields{
      QUARN_FIELD(R, center, FieldType::Vec3),    QUARN_FIELD(R, half_x, FieldType::F32),
      QUARN_FIELD(R, tangent, FieldType::Vec3),   QUARN_FIELD(R, half_z, FieldType::F32),
      QUARN_FIELD(R, bitangent, FieldType::Vec3), QUARN_FIELD(R, edge_fade, FieldType::F32),
      QUARN_FIELD(R, soil_lo, FieldType::Vec3),   QUARN_FIELD(R, furrow_pitch, FieldType::F32),
      QUARN_FIELD(R, soil_hi, FieldType::Vec3),   QUARN_FIELD(R, furrow_depth, FieldType::F32),
      QUARN_FIELD(R, grain, FieldType::F32),      QUARN_FIELD(R, roughness, FieldType::F32)};
};
