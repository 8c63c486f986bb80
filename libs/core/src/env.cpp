/*
 * Reads environment variables as optional text or as an on/off flag, and turns text into numbers
 * without throwing on bad input. An unset variable stays distinct from one set to nothing.
 * parse_number gives a value only when the whole text, blanks at both ends aside, is one number
 * that fits the type.
 */
#include "quarn/core/env.hpp"

#include <cmath>
#include <cstdint>

namespace quarn::core {

std::optional<std::string> env_string(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

// Set to anything but exactly "0" counts as on, so "false" and an empty value both give true.
bool env_flag(const char* name) {
  auto v = env_string(name);
  return v.has_value() && *v != "0";
}

namespace {
std::string_view trim(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}
}  // namespace

template <typename T>
  requires(std::integral<T> || std::floating_point<T>)
std::optional<T> parse_number(std::string_view text) {
  text = trim(text);
  if (text.empty()) return std::nullopt;
  // from_chars takes a minus sign but no plus, so "+5" would fail without this.
  if (text.front() == '+') text.remove_prefix(1);
  T value{};
  const char* end = text.data() + text.size();
  std::from_chars_result r{};
  if constexpr (std::floating_point<T>) {
    r = std::from_chars(text.data(), end, value, std::chars_format::general);
    // from_chars also reads "inf" and "nan" without an error.
    if (r.ec == std::errc() && !std::isfinite(value)) return std::nullopt;
  } else {
    r = std::from_chars(text.data(), end, value, 10);
  }
  // "12x" converts without an error but stops at the x, so the end pointer has to be checked too.
  if (r.ec != std::errc() || r.ptr != end) return std::nullopt;
  return value;
}

// The template body is visible in this source file alone; a further type needs its own line here
// to link.
template std::optional<int> parse_number<int>(std::string_view);
template std::optional<unsigned> parse_number<unsigned>(std::string_view);
template std::optional<long> parse_number<long>(std::string_view);
template std::optional<unsigned long> parse_number<unsigned long>(std::string_view);
template std::optional<long long> parse_number<long long>(std::string_view);
template std::optional<unsigned long long> parse_number<unsigned long long>(std::string_view);
template std::optional<std::uint8_t> parse_number<std::uint8_t>(std::string_view);
template std::optional<std::uint16_t> parse_number<std::uint16_t>(std::string_view);
template std::optional<float> parse_number<float>(std::string_view);
template std::optional<double> parse_number<double>(std::string_view);

}  // namespace quarn::core
