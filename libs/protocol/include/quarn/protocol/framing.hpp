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

// This thread's scratch writer for encode_framed: it keeps its capacity, so
// encoding does not grow a fresh buffer by doubling for every message.
core::serial::Writer& framing_scratch();
// Gives a scratch writer's memory back when the message just encoded in it
// was larger than any frame (capacity stays bounded by twice a frame).
void trim_framing_scratch(core::serial::Writer& scratch);

// Encodes a value as one frame's body in `scratch` and returns the bytes,
// valid until `scratch` is used again. A body above kMaxFrameBody is an error.
template <typename T>
core::Result<std::span<const std::uint8_t>> encode_body(const T& value, core::serial::Writer& scratch) {
  scratch.clear();
  auto st = core::serial::encode_into(scratch, value);
  if (st) st = check_frame_body(scratch.size());
  if (!st) {
    trim_framing_scratch(scratch);
    return std::move(st).error();
  }
  return std::span<const std::uint8_t>(scratch.data(), scratch.size());
}

// Encodes a value as one frame (length prefix, then the body) in a buffer of
// exactly its size: the encoding runs in `scratch` (by default this thread's,
// or a connection's own), then one allocation takes the bytes. A body above
// kMaxFrameBody is an error.
template <typename T>
core::Result<std::vector<std::uint8_t>> encode_framed(const T& value, core::serial::Writer& scratch) {
  auto body = encode_body(value, scratch);
  if (!body) return std::move(body).error();
  auto out = frame(*body);
  trim_framing_scratch(scratch);
  return out;
}

template <typename T>
core::Result<std::vector<std::uint8_t>> encode_framed(const T& value) {
  return encode_framed(value, framing_scratch());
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
