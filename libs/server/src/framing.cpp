#include "quarn/server/framing.hpp"

#include <array>

namespace quarn::server {

asio::awaitable<core::Result<std::vector<std::uint8_t>>> read_frame(quic::Connection& conn) {
  std::array<std::uint8_t, 4> len_bytes{};
  if (auto st = co_await conn.read_exact(len_bytes); !st) co_return std::move(st).error().context("read len");
  const std::uint32_t len = static_cast<std::uint32_t>(len_bytes[0]) | (static_cast<std::uint32_t>(len_bytes[1]) << 8) |
                            (static_cast<std::uint32_t>(len_bytes[2]) << 16) |
                            (static_cast<std::uint32_t>(len_bytes[3]) << 24);
  if (len > protocol::kMaxFrameBody) co_return core::Error::format("frame troppo grande: {}", len);
  std::vector<std::uint8_t> body(len);
  if (auto st = co_await conn.read_exact(body); !st) co_return std::move(st).error().context("read body");
  co_return body;
}

}  // namespace quarn::server
