#include "quarn/protocol/framing.hpp"

#include <cstring>

namespace quarn::protocol {

namespace {
std::uint32_t le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

core::Error too_large(std::uint32_t n) { return core::Error::format("frame troppo grande: {}", n); }
}  // namespace

core::Result<std::vector<std::uint8_t>> read_frame(const ReadExact& read) {
  std::uint8_t len[4];
  if (auto st = read(len); !st) return std::move(st).error().context("read len");
  const std::uint32_t n = le32(len);
  if (n > kMaxFrameBody) return too_large(n);
  std::vector<std::uint8_t> body(n);
  if (n > 0) {
    if (auto st = read(body); !st) return std::move(st).error().context("read body");
  }
  return body;
}

core::serial::Writer& framing_scratch() {
  // Per thread, so that producers on any thread encode without a lock.
  thread_local core::serial::Writer scratch;
  return scratch;
}

void trim_framing_scratch(core::serial::Writer& scratch) {
  // The room a body the peer accepts needs stays; a message that grew the
  // writer beyond it (and was refused) does not keep its memory.
  if (scratch.size() > kMaxFrameBody) scratch = core::serial::Writer();
}

core::Status check_frame_body(std::size_t size) {
  if (size > kMaxFrameBody) return core::Error::format("messaggio di {} byte oltre il limite di un frame", size);
  return {};
}

std::vector<std::uint8_t> frame(std::span<const std::uint8_t> body) {
  std::vector<std::uint8_t> out(4 + body.size());
  const auto n = static_cast<std::uint32_t>(body.size());
  for (int k = 0; k < 4; ++k) out[static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(n >> (8 * k));
  if (!body.empty()) std::memcpy(out.data() + 4, body.data(), body.size());
  return out;
}

void FrameDecoder::push(std::span<const std::uint8_t> bytes) {
  // Drop consumed bytes before growing, so the buffer stays near one frame.
  if (start_ > 0 && start_ >= buf_.size() / 2) {
    buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(start_));
    start_ = 0;
  }
  buf_.insert(buf_.end(), bytes.begin(), bytes.end());
}

core::Result<std::optional<std::vector<std::uint8_t>>> FrameDecoder::next() {
  if (buffered() < 4) return std::optional<std::vector<std::uint8_t>>();
  const std::uint32_t n = le32(buf_.data() + start_);
  if (n > kMaxFrameBody) return too_large(n);
  if (buffered() - 4 < n) return std::optional<std::vector<std::uint8_t>>();
  const auto* p = buf_.data() + start_ + 4;
  std::vector<std::uint8_t> body(p, p + n);
  start_ += 4 + n;
  return std::optional(std::move(body));
}

}  // namespace quarn::protocol
