// The client reads server frames: whatever decodes must encode back to bytes
// that decode to the same encoding.
#include "quarn/protocol/server_msg.hpp"

using namespace quarn::protocol;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto msg = decode_server_message(std::span(data, size));
  if (!msg) return 0;
  auto body = encode_server_message(*msg).value();
  auto again = decode_server_message(body);
  if (!again || encode_server_message(*again).value() != body) __builtin_trap();
  return 0;
}
