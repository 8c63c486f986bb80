#include "kit/ui/skins.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace quarn::plugins::hud {
namespace {

TEST(Skins, TheNoiseHashMatchesItsReferenceValues) {
  struct Case {
    double i, j;
    std::uint64_t salt;
    float value;
  };
  for (const Case& c : {Case{0, 0, 0x9E37, 0.11679877f}, Case{-1, -1, 0x9E37, 0.66889262f},
                        Case{0, 0, 0x51ED, 0.73958510f}}) {
    EXPECT_NEAR(skin_hash(c.i, c.j, c.salt), c.value, 1e-7f) << c.i << "," << c.j;
  }
  // Out-of-range and NaN lattice coordinates saturate instead of misbehaving.
  EXPECT_EQ(skin_hash(NAN, 0, 0x9E37), skin_hash(0, 0, 0x9E37));
  EXPECT_EQ(skin_hash(1e300, 0, 1), skin_hash(9.3e18, 0, 1));
}

TEST(Skins, CornersPaperAndTheLitRim) {
  auto at = [](const std::vector<std::uint8_t>& px, std::uint32_t n, std::uint32_t x, std::uint32_t y) {
    return &px[(static_cast<std::size_t>(y) * n + x) * 4];
  };
  for (const SkinRecipe& r : {kPanelRecipe, kButtonRecipe, kButtonPressedRecipe}) {
    const auto px = generate_skin_pixels(r);
    const std::uint32_t n = r.size;
    for (auto [x, y] : {std::pair{0u, 0u}, std::pair{n - 1, 0u}, std::pair{0u, n - 1}, std::pair{n - 1, n - 1}}) {
      const std::uint8_t* p = at(px, n, x, y);
      EXPECT_EQ(std::vector<std::uint8_t>(p, p + 4), std::vector<std::uint8_t>(4, 0)) << n << " corner " << x << "," << y;
    }
    EXPECT_EQ(px, generate_skin_pixels(r)) << "two runs draw the same bytes";
  }
  const auto paper = generate_skin_pixels(kParchmentRecipe);
  ASSERT_EQ(paper.size(), 256u * 256u * 4u);
  for (std::size_t i = 0; i < paper.size(); i += 4) {
    ASSERT_EQ(paper[i + 3], 255) << i;
    ASSERT_LE(std::max({paper[i], paper[i + 1], paper[i + 2]}), 176) << i;
  }
  // Raised and pressed buttons differ only in the rim: equal well inside it,
  // lighter on top for the raised one and on the bottom for the pressed one.
  const auto up = generate_skin_pixels(kButtonRecipe), down = generate_skin_pixels(kButtonPressedRecipe);
  const std::uint32_t n = kButtonRecipe.size;
  for (std::uint32_t y = 0; y < n; ++y) {
    for (std::uint32_t x = 0; x < n; ++x) {
      const float cx = x + 0.5f - n / 2.0f, cy = y + 0.5f - n / 2.0f;
      // Within 18 px of the centre every pixel lies deeper than the 2-px rim,
      // the 9-px corners and the 0.7-px fraying included.
      if (std::max(std::abs(cx), std::abs(cy)) > 18.0f) continue;
      ASSERT_EQ(std::vector<std::uint8_t>(at(up, n, x, y), at(up, n, x, y) + 4),
                std::vector<std::uint8_t>(at(down, n, x, y), at(down, n, x, y) + 4))
          << x << "," << y;
    }
  }
  const std::uint32_t mid = n / 2;
  EXPECT_GT(at(up, n, mid, 1)[0], at(down, n, mid, 1)[0]);
  EXPECT_LT(at(up, n, mid, n - 2)[0], at(down, n, mid, n - 2)[0]);
}

}  // namespace
}  // namespace quarn::plugins::hud
