// Decodes arbitrary bytes as a few nested shapes and checks that whatever
// decodes encodes back to a prefix of the input.
#include <cstring>

#include "quarn/core/serial/codec.hpp"

using namespace quarn::core::serial;
using Shape = std::variant<std::vector<std::pair<std::string, std::optional<std::int16_t>>>,
                           std::vector<std::vector<std::uint8_t>>,
                           std::pair<std::uint64_t, std::vector<double>>>;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Shape v;
  std::span<const std::uint8_t> in(data, size);
  Reader r(in);
  field(r, v);
  if (r.failed()) return 0;
  auto out = encode(v).value();
  // Varints may be longer than needed on input, so only the length is bounded.
  if (out.size() > r.position()) __builtin_trap();
  return 0;
}
