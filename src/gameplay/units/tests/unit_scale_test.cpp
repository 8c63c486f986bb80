#include "gameplay/units/unit_scale.hpp"

#include <gtest/gtest.h>

namespace quarn::plugins::units {
namespace {

// Blanks, signs below zero, overflow to infinity and values past 100 keep the
// default; everything else in (0, 100] is taken as written.
TEST(UnitScale, ParsesWholeFiniteValuesInRange) {
  struct Case {
    std::optional<std::string_view> text;
    float want;
  };
  const Case cases[] = {{std::nullopt, 0.5f}, {"", 0.5f},      {"abc", 0.5f},   {" 0.7", 0.5f}, {"0.7 ", 0.5f},
                        {"0.7", 0.7f},        {"2e-1", 0.2f},  {"+2", 2.0f},    {"-1", 0.5f},   {"0", 0.5f},
                        {"1e39", 0.5f},       {"inf", 0.5f},   {"nan", 0.5f},   {"100", 100.0f}, {"100.5", 0.5f},
                        {"+-1", 0.5f},        {"1e-45", 1e-45f}};
  for (const Case& c : cases) {
    EXPECT_EQ(parse_scale("QUARN_UNIT_SCALE", c.text, kDefaultUnitScale), c.want) << c.text.value_or("(unset)");
  }
  EXPECT_EQ(parse_scale("QUARN_EQUIP_SCALE", "abc", kDefaultEquipScale), 1.0f);
}

}  // namespace
}  // namespace quarn::plugins::units
