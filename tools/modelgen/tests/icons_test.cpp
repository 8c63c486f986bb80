/*
 * Decodes the two building pictograms from PNG and judges them by their alpha channel: clear upper
 * corners, a solid pixel inside the building, and a share of opaque pixels that suits a figure on
 * an empty ground. The encoded bytes are then compared, once for difference and once for
 * repeatability.
 */
#include "quarn/modelgen/icons.hpp"

#include <gtest/gtest.h>

#include "quarn/engine/image.hpp"

namespace quarn::modelgen {
namespace {

TEST(BuildingIcons, TwoDistinctPictogramsOnATransparentGround) {
  const auto warehouse = engine::decode_image(warehouse_icon_png());
  const auto house = engine::decode_image(house_icon_png());
  ASSERT_TRUE(warehouse.ok() && house.ok());
  for (const engine::Image* icon : {&*warehouse, &*house}) {
    ASSERT_EQ(icon->width, kIconSide);
    ASSERT_EQ(icon->height, kIconSide);
    EXPECT_EQ((*icon->pixel(0, 0))[3], 0);
    EXPECT_EQ((*icon->pixel(kIconSide - 1, 0))[3], 0);
    EXPECT_EQ((*icon->pixel(32, 50))[3], 255) << "the building stands in the middle";
    std::size_t opaque = 0;
    for (std::uint32_t y = 0; y < kIconSide; ++y) {
      for (std::uint32_t x = 0; x < kIconSide; ++x) opaque += (*icon->pixel(x, y))[3] == 255;
    }
    // The share must lie strictly between one fifth and four fifths; partly transparent edge
    // pixels don't count.
    EXPECT_GT(opaque, kIconSide * kIconSide / 5);
    EXPECT_LT(opaque, kIconSide * kIconSide * 4 / 5);
  }
  EXPECT_NE(warehouse_icon_png(), house_icon_png());
  EXPECT_EQ(warehouse_icon_png(), warehouse_icon_png()) << "drawn the same every run";
}

}  // namespace
}  // namespace quarn::modelgen
