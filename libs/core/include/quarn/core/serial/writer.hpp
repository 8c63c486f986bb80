#pragma once
// Appending writer of the compact binary codec: shortest LEB128 varints,
// zig-zag signed integers, raw little-endian floats. Appends to one growable
// buffer; the caller may start it with a prefix (a frame length) to fill later.

#include <algorithm>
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
  explicit Writer(std::vector<std::uint8_t> prefix) : out_(std::move(prefix)), len_(out_.size()) {}

  void u8(std::uint8_t v) { *grow(1) = v; }

  void varint(std::uint64_t v) {
    std::uint8_t* p = grow(10);
    std::size_t n = 0;
    while (v >= 0x80) {
      p[n++] = static_cast<std::uint8_t>(v) | 0x80;
      v >>= 7;
    }
    p[n++] = static_cast<std::uint8_t>(v);
    len_ -= 10 - n;  // give back what the value did not use
  }

  void zigzag(std::int64_t v) {
    varint((static_cast<std::uint64_t>(v) << 1) ^ static_cast<std::uint64_t>(v >> 63));
  }

  void f32(float v) { std::memcpy(grow(sizeof v), &v, sizeof v); }
  void f64(double v) { std::memcpy(grow(sizeof v), &v, sizeof v); }
  void boolean(bool v) { u8(v ? 1 : 0); }

  void bytes(std::span<const std::uint8_t> b) {
    varint(b.size());
    raw(b);
  }
  void string(std::string_view s) {
    varint(s.size());
    if (!s.empty()) std::memcpy(grow(s.size()), s.data(), s.size());
  }

  void raw(std::span<const std::uint8_t> b) {
    if (!b.empty()) std::memcpy(grow(b.size()), b.data(), b.size());
  }

  std::size_t size() const { return len_; }
  const std::uint8_t* data() const { return out_.data(); }
  void clear() { len_ = 0; }
  std::vector<std::uint8_t> take() {
    out_.resize(len_);
    len_ = 0;
    return std::move(out_);
  }

 private:
  // Room for n more bytes, at the end of what is written.
  std::uint8_t* grow(std::size_t n) {
    if (out_.size() - len_ < n) [[unlikely]] expand(n);
    std::uint8_t* p = out_.data() + len_;
    len_ += n;
    return p;
  }
  [[gnu::noinline]] void expand(std::size_t n) {
    out_.resize(std::max<std::size_t>(out_.size() * 2, len_ + n + 64));
  }

  std::vector<std::uint8_t> out_;  // size() is the capacity in use; len_ the bytes written
  std::size_t len_ = 0;
};

}  // namespace quarn::core::serial
