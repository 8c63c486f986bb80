/*
 * Reads one frame from a connection: a four-byte little-endian length, then that many body bytes,
 * returned without the prefix.
 */
#include "quarn/server/framing.hpp"

#include <algorithm>
#include <array>

namespace quarn::server {
namespace {
// Bytes asked of the stream at a time while a body fills.
constexpr std::size_t kReadChunk = 64 * 1024;
}  // namespace

asio::awaitable<core::Result<std::vector<std::uint8_t>>> read_frame(quic::Connection& conn, std::uint32_t max_body) {
  std::array<std::uint8_t, 4> len_bytes{};
  if (auto st = co_await conn.read_exact(len_bytes); !st) co_return std::move(st).error().context("read len");
  const std::uint32_t len = static_cast<std::uint32_t>(len_bytes[0]) | (static_cast<std::uint32_t>(len_bytes[1]) << 8) |
                            (static_cast<std::uint32_t>(len_bytes[2]) << 16) |
                            (static_cast<std::uint32_t>(len_bytes[3]) << 24);
  // Checked before any body memory is reserved; a length of zero skips the loop and gives an empty
  // body.
  if (len > max_body) co_return core::Error::format("frame troppo grande: {}", len);
  std::vector<std::uint8_t> body;
  while (body.size() < len) {
    const std::size_t have = body.size();
    // The buffer grows by one chunk at most, so memory follows what has arrived, not the announced
    // length.
    body.resize(have + std::min<std::size_t>(len - have, kReadChunk));
    auto n = co_await conn.read_some(std::span(body).subspan(have));
    if (!n) co_return std::move(n).error().context("read body");
    // Trims a short read, so the next pass continues right after the received bytes.
    body.resize(have + *n);
  }
  co_return body;
}

}  // namespace quarn::server
