/*
 * Checks the .cube parser on texts built in memory, then what follows from a parsed table: the
 * bytes of its entries, the 3D image made from it, and the tables modelgen generates. Most cases
 * pair a valid text with a near miss, so a limit is held from both sides. The last test is apart
 * from the parser and pins the ends and midpoints of the grading weights.
 */
#include "world/grading/cube_lut.hpp"

#include <string>

#include <gtest/gtest.h>

#include "world/grading/grading_plugin.hpp"
#include "quarn/modelgen/models.hpp"

namespace quarn::plugins::grading {
namespace {

// Gives n equal data lines. A table of size N needs N × N × N of them, hence the 8 used with size
// 2.
std::string lines(int n, const char* line = "0.5 0.5 0.5") {
  std::string s;
  for (int i = 0; i < n; ++i) s += std::string(line) + "\n";
  return s;
}

// Eight entries of four bytes make the 32. One line too few or too many refuses the table, and
// size 1 is refused although its single entry is there.
TEST(CubeLut, SizeAndEntryCount) {
  auto ok = parse_cube_lut("TITLE \"x\"\n# comment\nLUT_3D_SIZE 2\n" + lines(8));
  ASSERT_TRUE(ok.ok()) << ok.error().what();
  EXPECT_EQ(ok->size, 2u);
  EXPECT_EQ(ok->rgba.size(), 32u);
  EXPECT_FALSE(parse_cube_lut("LUT_3D_SIZE 2\n" + lines(7)).ok());
  EXPECT_FALSE(parse_cube_lut("LUT_3D_SIZE 2\n" + lines(9)).ok());
  EXPECT_FALSE(parse_cube_lut("LUT_3D_SIZE 1\n" + lines(1)).ok());
  EXPECT_TRUE(parse_cube_lut(lines(8) + "LUT_3D_SIZE 2\n").ok()) << "data may come before the size";
}

TEST(CubeLut, SizeLineForms) {
  EXPECT_EQ(parse_cube_lut("LUT_3D_SIZE +17\n" + lines(17 * 17 * 17))->size, 17u);
  // The last size does not fit in 64 bits: it must be refused, not wrapped into a small number.
  for (const char* bad : {"LUT_3D_SIZE -17", "LUT_3D_SIZE +", "LUT_3D_SIZE 17x", "LUT_3D_SIZE", "LUT_3D_SIZE 1000",
                          "LUT_3D_SIZE 129", "LUT_3D_SIZE 99999999999999999999999"}) {
    EXPECT_FALSE(parse_cube_lut(std::string(bad) + "\n" + lines(8)).ok()) << bad;
  }
}

TEST(CubeLut, SkippedLinesAndRanges) {
  // lines() adds the "\n", so the "\r" here gives the data lines the same CRLF ends as the header
  // lines.
  const std::string body = "LUT_3D_SIZE 2\r\nDOMAIN_MIN 0 0 0\r\nDOMAIN_MAX 1 1 1\r\nLUT_1D_SIZE 4\r\n\r\n" +
                           lines(8, "0 0 0\r");
  EXPECT_TRUE(parse_cube_lut(body).ok());
  EXPECT_TRUE(parse_cube_lut("LUT_3D_INPUT_RANGE 0.0 1.0\n" + body).ok());
  EXPECT_FALSE(parse_cube_lut("LUT_3D_INPUT_RANGE 0 4096\n" + body).ok());
}

TEST(CubeLut, ValuesBecomeBytes) {
  // 1.5 and -0.2 are clamped to 255 and 0, and 0.5 × 255 = 127.5 rounds up to 128. The NaN opens
  // the eighth entry, whose red byte is at 7 × 4 = 28.
  auto lut = parse_cube_lut("LUT_3D_SIZE 2\n1.5 -0.2 0.5\n" + lines(6) + "nan 0 1 extra words\n");
  ASSERT_TRUE(lut.ok()) << lut.error().what();
  EXPECT_EQ(std::vector<std::uint8_t>(lut->rgba.begin(), lut->rgba.begin() + 4),
            (std::vector<std::uint8_t>{255, 0, 128, 255}));
  EXPECT_EQ(lut->rgba[28], 0) << "NaN gives 0";
  // Seven good lines follow, so a bad line counted as an entry would complete the table and be
  // accepted.
  EXPECT_FALSE(parse_cube_lut("LUT_3D_SIZE 2\n0.1 0.2\n" + lines(7)).ok());
  EXPECT_FALSE(parse_cube_lut("LUT_3D_SIZE 2\n0.1 0.2 x\n" + lines(7)).ok());
}

TEST(CubeLut, FileAndImageBounds) {
  EXPECT_FALSE(parse_cube_lut(std::string(kMaxCubeBytes + 1, '#')).ok());
  auto lut = parse_cube_lut("LUT_3D_SIZE 2\n" + lines(8));
  const engine::Image img = cube_lut_image(*lut);
  EXPECT_EQ(img.dimension, engine::ImageDimension::D3);
  EXPECT_EQ(img.format, engine::TextureFormat::Rgba8Unorm);
  EXPECT_EQ(img.depth_or_layers, 2u);
  EXPECT_FALSE(img.keep_cpu_copy);
  EXPECT_EQ(img.expected_size(), img.data.size());
}

// The tables the asset tools write read back here: black space stays black,
// the day keeps a mid grey near grey, the night turns it bluer.
TEST(CubeLut, TheGeneratedTablesReadBack) {
  ASSERT_EQ(modelgen::grading_tables().size(), 3u);
  const char* paths[] = {kLutDay, kLutNight, kLutSpace};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& t = modelgen::grading_tables()[i];
    EXPECT_EQ("assets/" + std::string(t.path), paths[i]);
    auto lut = parse_cube_lut(modelgen::grading_cube(t));
    ASSERT_TRUE(lut.ok()) << t.path << ": " << lut.error().what();
    const std::uint32_t n = lut->size;
    // Red runs fastest, then green, then blue: with n = 2, at(1, 0, 0) starts at byte 4 and at(0,
    // 0, 1) at byte 16.
    auto at = [&](std::uint32_t r, std::uint32_t g, std::uint32_t b) {
      const std::size_t k = ((std::size_t(b) * n + g) * n + r) * 4;
      return glm::ivec3(lut->rgba[k], lut->rgba[k + 1], lut->rgba[k + 2]);
    };
    const glm::ivec3 black = at(0, 0, 0), white = at(n - 1, n - 1, n - 1), grey = at(n / 2, n / 2, n / 2);
    EXPECT_LE(black.r + black.g + black.b, t.look == modelgen::GradingLook::Night ? 8 : 0) << t.path;
    EXPECT_GE(std::min({white.r, white.g, white.b}), 200) << t.path;
    if (t.look == modelgen::GradingLook::Night) {
      EXPECT_GT(grey.b, grey.r + 20) << "moonlight is blue";
    } else {
      EXPECT_LE(std::abs(grey.r - 128) + std::abs(grey.g - 128) + std::abs(grey.b - 128), 24) << t.path;
    }
  }
}

// Space rises from 0 at distance 900 to 1 at 3800, with its middle at 2350. Day rises from 0 at a
// sine of -0.06 to 1 at 0.14, with its middle at 0.04.
TEST(LutGrading, Weights) {
  EXPECT_EQ(lut_weights(900, 0.5f, true).space, 0.0f);
  EXPECT_NEAR(lut_weights(2350, 0.5f, true).space, 0.5f, 1e-6f);
  EXPECT_EQ(lut_weights(3800, 0.5f, true).space, 1.0f);
  EXPECT_EQ(lut_weights(9000, 0.5f, true).space, 1.0f);
  EXPECT_EQ(lut_weights(0, -0.06f, true).day, 0.0f);
  EXPECT_NEAR(lut_weights(0, 0.04f, true).day, 0.5f, 1e-5f);
  EXPECT_EQ(lut_weights(0, 0.14f, true).day, 1.0f);
  EXPECT_EQ(lut_weights(0, 0.0f, false).enabled, 0.0f);
  EXPECT_EQ(lut_weights(0, 0.0f, true).enabled, 1.0f);
}

}  // namespace
}  // namespace quarn::plugins::grading
