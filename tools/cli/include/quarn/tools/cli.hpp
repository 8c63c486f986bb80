#pragma once
// Reading the command lines of the tools: numbers are taken only within their
// allowed range, and a refusal names the option, the value and the range.

#include <string_view>

#include "quarn/core/env.hpp"
#include "quarn/core/result.hpp"

namespace quarn::tools {

// Reads `text` into `out` when it is a number of T within [lo, hi]; `out` is
// left alone otherwise.
template <typename T>
core::Status read_number(std::string_view flag, std::string_view text, T lo, T hi, T& out) {
  auto v = core::parse_number<T>(text);
  if (!v) return core::Error::format("{} «{}»: non è un numero valido (ammessi {}–{})", flag, text, lo, hi);
  if (!(*v >= lo && *v <= hi)) return core::Error::format("{} {}: fuori intervallo (ammessi {}–{})", flag, text, lo, hi);
  out = *v;
  return core::ok();
}

}  // namespace quarn::tools
