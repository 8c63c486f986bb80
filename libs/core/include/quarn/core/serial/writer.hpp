#pragma once
// Appending writer of the compact binary codec: shortest LEB128 varints,
// zig-zag signed integers, raw little-endian floats. Appends to one growable
// buffer; the caller may reserve a prefix (a frame length) before writing.

#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

namespace quarn::core::serial {

static_assert(std::endian::native == std::endian::little, "the codec writes floats by copying little-endian bytes");

class Writer {
 public:
  static constexpr bool kReading = false;

  // ar(a, b, c): the fields of a record, in order (see codec.hpp).
  template <typename... T>
  void operator()(T&... v) {
    (field(*this, v), ...);
  }

  Writer() = default;
  explicit Writer(std::vector<std::uint8_t> out) : out_(std::move(out)) {}

  void u8(std::uint8_t v) { out_.push_back(v); }

  void varint(std::uint64_t v) {
    std::uint8_t buf[10];
    std::size_t n = 0;
    while (v >= 0x80) {
      buf[n++] = static_cast<std::uint8_t>(v) | 0x80;
      v >>= 7;
    }
    buf[n++] = static_cast<std::uint8_t>(v);
    raw(std::span<const std::uint8_t>(buf, n));
  }

  void zigzag(std::int64_t v) {
    varint((static_cast<std::uint64_t>(v) << 1) ^ static_cast<std::uint64_t>(v >> 63));
  }

  void f32(float v) { raw(std::as_bytes(std::span(&v, 1))); }
  void f64(double v) { raw(std::as_bytes(std::span(&v, 1))); }
  void boolean(bool v) { u8(v ? 1 : 0); }

  void bytes(std::span<const std::uint8_t> b) {
    varint(b.size());
    raw(b);
  }
  void string(std::string_view s) {
    varint(s.size());
    raw(std::as_bytes(std::span(s.data(), s.size())));
  }

  void raw(std::span<const std::uint8_t> b) { out_.insert(out_.end(), b.begin(), b.end()); }
  void raw(std::span<const std::byte> b) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(b.data());
    out_.insert(out_.end(), p, p + b.size());
  }

  std::size_t size() const { return out_.size(); }
  std::vector<std::uint8_t>& buffer() { return out_; }
  std::vector<std::uint8_t> take() { return std::move(out_); }

 private:
  std::vector<std::uint8_t> out_;
};

}  // namespace quarn::core::serial
