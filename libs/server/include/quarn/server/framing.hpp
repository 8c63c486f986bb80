#pragma once
// Frames on the connection's stream: a 4-byte little-endian body length, then
// the body. A length above the reader's limit (1 MiB after the Welcome, far
// less for the Hello) is refused before any body byte is read, and the body
// grows as its bytes arrive: a peer that announces a large frame and sends
// little costs little.

#include <cstdint>
#include <span>
#include <vector>

#include <asio/awaitable.hpp>

#include "quarn/core/result.hpp"
#include "quarn/protocol/framing.hpp"
#include "quarn/quic/quic.hpp"

namespace quarn::server {

// The largest Hello: a name, a password and an account token.
inline constexpr std::uint32_t kMaxHelloBody = 16 * 1024;

// Awaits exactly one frame's body of at most `max_body` bytes.
asio::awaitable<core::Result<std::vector<std::uint8_t>>> read_frame(quic::Connection& conn,
                                                                    std::uint32_t max_body = protocol::kMaxFrameBody);

}  // namespace quarn::server
