/*
 * Passes client messages through the shared serializer; decoding expects the message body alone,
 * without the four-byte length that precedes it.
 */
#include "quarn/protocol/client_msg.hpp"

#include "quarn/protocol/framing.hpp"

namespace quarn::protocol {

core::Result<std::vector<std::uint8_t>> encode_client_message(const ClientMsg& msg) { return encode_framed(msg); }

core::Result<ClientMsg> decode_client_message(std::span<const std::uint8_t> body) {
  return core::serial::decode<ClientMsg>(body);
}

}  // namespace quarn::protocol
