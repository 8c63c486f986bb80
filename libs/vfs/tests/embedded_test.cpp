/*
 * Compares the interface font and window icon bytes with known facts: the font must equal the
 * configured file byte for byte, and the icon must carry the PNG header fields expected of it.
 */
#include "quarn/vfs/embedded.hpp"

#include <gtest/gtest.h>

#include "quarn/core/file_io.hpp"

namespace quarn::vfs {
namespace {

std::uint32_t be32(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) << 24 | static_cast<std::uint32_t>(b[at + 1]) << 16 |
         static_cast<std::uint32_t>(b[at + 2]) << 8 | b[at + 3];
}

TEST(Embedded, InterfaceFontIsTheConfiguredTrueTypeFile) {
  const auto font = interface_font();
  const auto file = *core::read_file(QUARN_UI_FONT_FILE);
  // Sizes are compared first and fatally, because std::equal walks the font's length and would
  // read past a shorter file.
  ASSERT_EQ(font.size(), file.size());
  EXPECT_TRUE(std::equal(font.begin(), font.end(), file.begin()));
  EXPECT_EQ(be32(font, 0), 0x00010000u);  // TrueType outlines
  EXPECT_TRUE(interface_font_name() == "Fira Sans Regular" || interface_font_name() == "DejaVu Sans");
  if (interface_font_name() == "Fira Sans Regular") {
    EXPECT_EQ(font.size(), 403924u);
  }
}

TEST(Embedded, WindowIconIsA256SquareRgbaPng) {
  const auto png = window_icon_png();
  // The signature (8 bytes) and the whole IHDR chunk (4 + 4 + 13 + 4) make 33 bytes, so the fixed
  // offsets below stay in range.
  ASSERT_GT(png.size(), 33u);
  const std::uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  EXPECT_TRUE(std::equal(std::begin(signature), std::end(signature), png.begin()));
  EXPECT_EQ(be32(png, 12), 0x49484452u);  // IHDR
  EXPECT_EQ(be32(png, 16), 256u);
  EXPECT_EQ(be32(png, 20), 256u);
  EXPECT_EQ(png[24], 8);   // bit depth
  EXPECT_EQ(png[25], 6);   // RGBA
  EXPECT_EQ(png[28], 0);   // not interlaced
}

}  // namespace
}  // namespace quarn::vfs
