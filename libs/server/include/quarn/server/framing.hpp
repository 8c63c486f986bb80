#pragma once
// Frames on the connection's stream: a 4-byte little-endian body length, then
// the body. Bodies above 1 MiB are refused before any of their bytes is read.

#include <cstdint>
#include <span>
#include <vector>

#include <asio/awaitable.hpp>

#include "quarn/core/result.hpp"
#include "quarn/protocol/framing.hpp"
#include "quarn/quic/quic.hpp"

namespace quarn::server {

// Awaits exactly one frame's body.
asio::awaitable<core::Result<std::vector<std::uint8_t>>> read_frame(quic::Connection& conn);

}  // namespace quarn::server
