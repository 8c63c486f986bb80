#pragma once
// The two size factors of units, read once per process from the environment:
// QUARN_UNIT_SCALE (rigs, default 0.5) and QUARN_EQUIP_SCALE (held tools and
// goods, default 1.0).

#include <optional>
#include <string_view>

namespace quarn::plugins::units {

inline constexpr float kDefaultUnitScale = 0.5f;
inline constexpr float kDefaultEquipScale = 1.0f;

// The whole text as a 32-bit float (optional sign, digits, fraction, exponent,
// no blanks), accepted only when finite and in (0, 100]; otherwise `fallback`,
// with a warning naming the variable when the text was set but refused.
float parse_scale(std::string_view variable, std::optional<std::string_view> text, float fallback);

float unit_scale();
float equip_scale();

}  // namespace quarn::plugins::units
