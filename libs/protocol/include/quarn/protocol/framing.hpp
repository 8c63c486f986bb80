#pragma once
// Frames on the session's one stream: a little-endian u32 body length, then
// the body (one record of the compact codec). A reader refuses bodies above
// 1 MiB; writers that send lists split them with the batching helpers of
// batching.hpp so that no frame they make exceeds it.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "quarn/core/result.hpp"
#include "quarn/core/serial/codec.hpp"

namespace quarn::protocol {

inline constexpr std::uint32_t kMaxFrameBody = 0x100000;

// Fills the whole span or fails (end of stream, I/O error).
using ReadExact = std::function<core::Status(std::span<std::uint8_t>)>;

// Reads one frame: 4 length bytes (context "read len"), a length above
// kMaxFrameBody refused with "frame troppo grande: {}", then the body
// (context "read body").
core::Result<std::vector<std::uint8_t>> read_frame(const ReadExact& read);

// The 4-byte prefix followed by the body.
std::vector<std::uint8_t> frame(std::span<const std::uint8_t> body);

// Refuses a body the peer would refuse, so that one oversized message is
// dropped by its sender instead of ending the session.
core::Status check_frame_body(std::size_t size);

// Encodes a value behind a reserved length prefix, in one buffer; a body
// above kMaxFrameBody is an error.
template <typename T>
core::Result<std::vector<std::uint8_t>> encode_framed(const T& value) {
  core::serial::Writer w(std::vector<std::uint8_t>(4, 0));
  if (auto st = core::serial::encode_into(w, value); !st) return std::move(st).error();
  if (auto st = check_frame_body(w.size() - 4); !st) return std::move(st).error();
  auto out = w.take();
  const auto n = static_cast<std::uint32_t>(out.size() - 4);
  for (int k = 0; k < 4; ++k) out[static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(n >> (8 * k));
  return out;
}

// Cuts frames out of bytes that arrive in pieces (a QUIC stream's reads).
class FrameDecoder {
 public:
  void push(std::span<const std::uint8_t> bytes);
  // The next whole body; an error once a length above the limit arrives (the
  // connection must then end). Empty optional: more bytes are needed.
  core::Result<std::optional<std::vector<std::uint8_t>>> next();
  std::size_t buffered() const { return buf_.size() - start_; }

 private:
  std::vector<std::uint8_t> buf_;
  std::size_t start_ = 0;
};

}  // namespace quarn::protocol
