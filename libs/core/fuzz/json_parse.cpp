// Parses arbitrary text; whatever parses must write and parse back to an
// equal value, and no parse may yield a non-finite number.
#include <cmath>

#include "quarn/core/json/reader.hpp"
#include "quarn/core/json/writer.hpp"

using namespace quarn::core::json;

namespace {
void check_finite(const Value& v) {
  if (v.type == Type::Float && !std::isfinite(v.d)) __builtin_trap();
  for (const auto& e : v.items) check_finite(e);
  for (const auto& m : v.members) check_finite(m.value);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto v = parse(text);
  if (!v) return 0;
  check_finite(*v);
  for (const auto& out : {write_pretty(*v), write_compact(*v)}) {
    auto again = parse(out);
    if (!again || !(*again == *v)) __builtin_trap();
  }
  return 0;
}
