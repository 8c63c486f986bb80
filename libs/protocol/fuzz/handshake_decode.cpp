// Handshake records and the frame decoder on arbitrary bytes; a decoded Hello
// also goes through the admission decision.
#include "quarn/protocol/framing.hpp"
#include "quarn/protocol/handshake.hpp"

using namespace quarn::protocol;
namespace serial = quarn::core::serial;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> in(data, size);
  if (auto hello = serial::decode<Hello>(in)) {
    AdmissionContext ctx;
    ctx.max_players = 1;
    (void)decide_hello(*hello, ctx);
  }
  if (auto reply = serial::decode<HandshakeReply>(in)) {
    if (const auto* r = std::get_if<RejectReason>(&reply->value)) (void)reject_reason_text(*r);
  }
  (void)serial::decode<Challenge>(in);
  FrameDecoder frames;
  frames.push(in);
  for (;;) {
    auto next = frames.next();
    if (!next || !*next) break;
    if ((*next)->size() > kMaxFrameBody) __builtin_trap();
  }
  return 0;
}
