#pragma once
// Cursor reader of the compact binary codec over a borrowed byte slice.
// Failures are sticky: after the first error every read yields zeros and the
// error stays, so record readers need no checks between fields. Callers that
// loop (sequences) stop as soon as failed() is true.

#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>

#include "quarn/core/serial/error.hpp"

namespace quarn::core::serial {

// Memory a sequence reader commits on the strength of a count alone.
inline constexpr std::size_t kPreallocBytes = 1u << 20;

class Reader {
 public:
  static constexpr bool kReading = true;

  // ar(a, b, c): the fields of a record, in order (see codec.hpp).
  template <typename... T>
  void operator()(T&... v) {
    (field(*this, v), ...);
  }

  explicit Reader(std::span<const std::uint8_t> in) : in_(in) {}

  std::uint8_t u8() {
    if (!need(1)) return 0;
    return in_[pos_++];
  }

  // Unsigned LEB128 of a width of 16, 32 or 64 bits.
  std::uint64_t varint(unsigned width_bits);

  std::int64_t zigzag(unsigned width_bits) {
    const std::uint64_t u = varint(width_bits);
    return static_cast<std::int64_t>((u >> 1) ^ (~(u & 1) + 1));
  }

  float f32() {
    float v = 0;
    copy_raw(&v, sizeof v);
    return v;
  }
  double f64() {
    double v = 0;
    copy_raw(&v, sizeof v);
    return v;
  }

  bool boolean() {
    const std::uint8_t b = u8();
    if (b > 1) fail(ErrorKind::BadBool);
    return b == 1;
  }

  // Option tag: true for some.
  bool option_tag() {
    const std::uint8_t b = u8();
    if (b > 1) fail(ErrorKind::BadOption);
    return b == 1;
  }

  // Variant index, refused when not below count.
  std::uint32_t variant_index(std::uint32_t count) {
    const auto i = static_cast<std::uint32_t>(varint(32));
    if (!failed() && i >= count) fail(ErrorKind::BadVariant);
    return failed() ? 0 : i;
  }

  std::string string();

  // Borrowed view of the next n bytes, or an empty span on failure.
  std::span<const std::uint8_t> raw(std::size_t n) {
    if (!need(n)) return {};
    auto s = in_.subspan(pos_, n);
    pos_ += n;
    return s;
  }

  void copy_raw(void* dst, std::size_t n) {
    if (!need(n)) return;
    std::memcpy(dst, in_.data() + pos_, n);
    pos_ += n;
  }

  // How many elements of this in-memory size a list of `count` may reserve.
  std::size_t prealloc(std::uint64_t count, std::size_t elem_size) const {
    if (count > remaining()) return 0;
    const std::size_t cap = kPreallocBytes / (elem_size == 0 ? 1 : elem_size);
    return count < cap ? static_cast<std::size_t>(count) : cap;
  }

  void fail(ErrorKind kind) {
    if (!failed_) {
      failed_ = true;
      error_ = kind;
    }
  }
  bool failed() const { return failed_; }
  std::optional<ErrorKind> error() const {
    return failed_ ? std::optional<ErrorKind>(error_) : std::nullopt;
  }
  std::size_t position() const { return pos_; }
  std::size_t remaining() const { return in_.size() - pos_; }

 private:
  bool need(std::size_t n) {
    if (failed_) return false;
    if (remaining() < n) {
      fail(ErrorKind::UnexpectedEnd);
      return false;
    }
    return true;
  }

  std::span<const std::uint8_t> in_;
  std::size_t pos_ = 0;
  bool failed_ = false;
  ErrorKind error_ = ErrorKind::UnexpectedEnd;
};

// Strict UTF-8 check: no overlong forms, no surrogates, nothing above U+10FFFF.
bool valid_utf8(std::span<const std::uint8_t> bytes);

}  // namespace quarn::core::serial
