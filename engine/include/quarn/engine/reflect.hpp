#pragma once
// A static field table for plain structs that are copied into GPU uniform
// blocks, so a layout can be checked field by field (name, type, byte offset)
// without general reflection:
//
//   struct FogParams { glm::vec4 colour; float density; };
//   template <> struct FieldTable<FogParams> {
//     static constexpr std::array fields{QUARN_FIELD(FogParams, colour, FieldType::Vec4),
//                                        QUARN_FIELD(FogParams, density, FieldType::F32)};
//   };

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quarn::engine {

enum class FieldType : std::uint8_t { F32, I32, U32, Vec2, Vec3, Vec4, IVec4, UVec4, Mat3, Mat4 };

std::size_t field_size(FieldType t);

struct FieldInfo {
  std::string_view name;
  FieldType type;
  std::size_t offset;
};

template <typename T>
struct FieldTable;  // specialised per struct; holds `static constexpr std::array<FieldInfo, N> fields`

template <typename T>
constexpr const auto& fields_of() {
  return FieldTable<T>::fields;
}

}  // namespace quarn::engine

// Name, type and offset of one member, for a FieldTable.
#define QUARN_FIELD(Struct, member, type) \
  ::quarn::engine::FieldInfo { #member, type, offsetof(Struct, member) }
