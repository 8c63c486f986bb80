#include "quarn/engine/reflect.hpp"

namespace quarn::engine {

std::size_t field_size(FieldType t) {
  switch (t) {
    case FieldType::F32:
    case FieldType::I32:
    case FieldType::U32: return 4;
    case FieldType::Vec2: return 8;
    case FieldType::Vec3: return 12;
    case FieldType::Vec4:
    case FieldType::IVec4:
    case FieldType::UVec4: return 16;
    case FieldType::Mat3: return 48;  // three vec4 columns, as std140 lays them out
    case FieldType::Mat4: return 64;
  }
  return 0;
}

}  // namespace quarn::engine
