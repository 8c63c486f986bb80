#pragma once
// Environment variables with the project's rules: a flag is on when the variable
// is set and not exactly "0"; a number that does not parse (or does not fit)
// keeps its default. Reads only; the process environment is never written here.

#include <charconv>
#include <concepts>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace quarn::core {

// The variable's value, if set (an empty value counts as set).
std::optional<std::string> env_string(const char* name);

// On when set and not exactly "0".
bool env_flag(const char* name);

// Parses the whole text as a number; surrounding blanks are allowed, anything
// else (including "inf", "nan" and overflow) gives nullopt.
template <typename T>
  requires(std::integral<T> || std::floating_point<T>)
std::optional<T> parse_number(std::string_view text);

template <typename T>
  requires(std::integral<T> || std::floating_point<T>)
T env_number(const char* name, T fallback) {
  auto s = env_string(name);
  if (!s) return fallback;
  auto v = parse_number<T>(*s);
  return v ? *v : fallback;
}

}  // namespace quarn::core
