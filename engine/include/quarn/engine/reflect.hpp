#pragma once
// A static field table for plain structs that are copied into GPU uniform
// blocks, so a layout can be checked field by field (name, type, byte offset)
// without general reflection; inspectors show and edit a component or
// resource that has one field by field (the world keeps its table):
//
//   struct FogParams { glm::vec4 colour; float density; };
//   template <> struct FieldTable<FogParams> {
//     static constexpr std::array fields{QUARN_FIELD(FogParams, colour, FieldType::Vec4),
//                                        QUARN_FIELD(FogParams, density, FieldType::F32)};
//   };

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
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

// The table of T when it has one, else empty.
template <typename T>
std::span<const FieldInfo> table_fields() {
  if constexpr (requires { FieldTable<T>::fields; }) {
    return std::span<const FieldInfo>(FieldTable<T>::fields.data(), FieldTable<T>::fields.size());
  } else {
    return {};
  }
}

// Whether `field` lies inside a value of `size` bytes.
inline bool field_fits(const FieldInfo& field, std::size_t size) {
  return field.offset <= size && field_size(field.type) <= size - field.offset;
}

}  // namespace quarn::engine

// Name, type and offset of one member, for a FieldTable.
#define QUARN_FIELD(Struct, member, type) \
  ::quarn::engine::FieldInfo { #member, type, offsetof(Struct, member) }
