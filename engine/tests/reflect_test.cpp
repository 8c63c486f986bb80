/*
 * Describes a plain struct with a field table, then checks the table's names, offsets and sizes
 * against the real memory layout.
 */
#include "quarn/engine/reflect.hpp"

#include <gtest/gtest.h>

#include <glm/glm.hpp>

namespace quarn::engine {

struct FogParams {
  glm::vec4 colour;
  glm::vec2 range;
  float density;
  std::uint32_t flags;
};

template <>
struct FieldTable<FogParams> {
  static constexpr std::array fields{QUARN_FIELD(FogParams, colour, FieldType::Vec4),
                                     QUARN_FIELD(FogParams, range, FieldType::Vec2),
                                     QUARN_FIELD(FogParams, density, FieldType::F32),
                                     QUARN_FIELD(FogParams, flags, FieldType::U32)};
};

namespace {

TEST(FieldTable, ListsNamesOffsetsAndSizesOfAUniformStruct) {
  const auto& fields = fields_of<FogParams>();
  ASSERT_EQ(fields.size(), 4u);
  EXPECT_EQ(fields[2].name, "density");
  // colour takes 16 bytes and range 8, so density starts at 24.
  EXPECT_EQ(fields[2].offset, 24u);
  // Packed without holes: each field starts where the previous one ends.
  std::size_t end = 0;
  for (const FieldInfo& f : fields) {
    EXPECT_EQ(f.offset, end) << f.name;
    end = f.offset + field_size(f.type);
  }
  // 16 + 8 + 4 + 4 = 32: equality with sizeof also rules out padding after the last field.
  EXPECT_EQ(end, sizeof(FogParams));
}

}  // namespace
}  // namespace quarn::engine
