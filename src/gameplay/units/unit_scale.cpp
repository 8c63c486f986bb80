/*
 * Reads the two size factors from the environment, falling back to a default when a value is unset
 * or refused. Each is parsed on the first call of its getter and kept in a static, so later
 * changes to the variable have no effect and a refused value is warned about once.
 */
#include "gameplay/units/unit_scale.hpp"

#include <charconv>
#include <cmath>
#include <string>

#include "quarn/core/env.hpp"
#include "quarn/core/log.hpp"

namespace quarn::plugins::units {

namespace {

std::optional<float> parse_f32(std::string_view text) {
  std::string_view digits = text;
  // std::from_chars takes a minus sign but no plus, so one plus is removed here; "+-1" is refused
  // below.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty() || (text.front() == '+' && digits.front() == '-')) return std::nullopt;
  float value = 0.0f;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Trailing characters refuse the whole text, as in "0.5x", and so does a number out of float
  // range.
  if (ec != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

float read_scale(const char* variable, float fallback) {
  const std::optional<std::string> text = core::env_string(variable);
  return parse_scale(variable, text ? std::optional<std::string_view>(*text) : std::nullopt, fallback);
}

}  // namespace

float parse_scale(std::string_view variable, std::optional<std::string_view> text, float fallback) {
  if (!text) return fallback;
  const std::optional<float> v = parse_f32(*text);
  // from_chars also reads "inf" and "nan", hence the finite test. 100 passes, 0 does not.
  if (v && std::isfinite(*v) && *v > 0.0f && *v <= 100.0f) return *v;
  core::log("units")->warn("{}: valore \"{}\" non valido (serve un numero in (0, 100]), uso {}", variable, *text,
                           fallback);
  return fallback;
}

float unit_scale() {
  static const float scale = read_scale("QUARN_UNIT_SCALE", kDefaultUnitScale);
  return scale;
}

float equip_scale() {
  static const float scale = read_scale("QUARN_EQUIP_SCALE", kDefaultEquipScale);
  return scale;
}

}  // namespace quarn::plugins::units
