// Handshake records and the frame decoder on arbitrary bytes; a decoded Hello
// also goes through the server's admission (precheck_hello, decide_hello),
// with the world's answers taken from the input's first byte.
#include "quarn/protocol/framing.hpp"
#include "quarn/protocol/handshake.hpp"

using namespace quarn::protocol;
namespace serial = quarn::core::serial;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> in(data, size);
  if (auto hello = serial::decode<Hello>(in)) {
    const std::uint8_t bits = size > 0 ? data[0] : 0;
    const bool registry = (bits & 1) != 0;
    // A forged signature never passes the precheck; the decision after it is fuzzed on its own.
    (void)precheck_hello(*hello, Nonce{}, registry);
    {
      AdmissionContext ctx;
      ctx.account_registry = registry;
      if (bits & 2) ctx.account = AccountVerdict{AccountVerdict::Accepted{hello->name, hello->name, Role::Gm}};
      ctx.password_required = (bits & 4) != 0;
      ctx.password_ok = (bits & 8) != 0;
      if (bits & 16) ctx.owner = hello->public_key;
      ctx.maintenance = (bits & 32) != 0;
      ctx.known_player = [&](const PlayerId& id) { return id[0] == bits; };
      ctx.connected_players = bits;
      ctx.max_players = 1;
      ctx.game_started = (bits & 64) != 0;
      const auto decision = decide_hello(*hello, ctx);
      if (const auto* a = std::get_if<Admission>(&decision)) {
        // Only a non-spectator without an account may take an ownerless world.
        if (a->becomes_owner && (registry || hello->spectator || ctx.owner)) __builtin_trap();
      } else {
        (void)reject_reason_text(std::get<RejectReason>(decision));
      }
    }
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
