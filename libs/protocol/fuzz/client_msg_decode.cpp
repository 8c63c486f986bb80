// A server reads client frames from anyone: whatever decodes must encode and
// decode back to the same message.
#include "quarn/protocol/client_msg.hpp"

using namespace quarn::protocol;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto msg = decode_client_message(std::span(data, size));
  if (!msg) return 0;
  auto framed = encode_client_message(*msg).value();
  auto again = decode_client_message(std::span(framed).subspan(4));
  // NaN floats compare unequal; compare the bytes of a second encoding instead.
  if (!again || encode_client_message(*again).value() != framed) __builtin_trap();
  return 0;
}
