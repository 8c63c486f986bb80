/*
 * Wraps the BLAKE3 library's hasher in its plain, keyed and key-derivation modes, and turns bytes
 * into hex text. Input goes in through update, which returns the object so calls chain; finalize
 * leaves the hasher unchanged, so more input may follow it.
 */
#include "quarn/core/blake3.hpp"

#include <blake3.h>

#include <string>

namespace quarn::core {

struct Blake3::State {
  blake3_hasher h;
};

Blake3::Blake3() : state_(std::make_unique<State>()) { blake3_hasher_init(&state_->h); }

Blake3 Blake3::keyed(const std::array<std::uint8_t, 32>& key) {
  Blake3 b;
  // Replaces the plain mode that the default constructor has just set up.
  blake3_hasher_init_keyed(&b.state_->h, key.data());
  return b;
}

Blake3 Blake3::derive_key(std::string_view context) {
  Blake3 b;
  blake3_hasher_init_derive_key_raw(&b.state_->h, context.data(), context.size());
  return b;
}

// Defaulted here, where State is complete. A moved-from object has no state and must be assigned
// again before use.
Blake3::Blake3(Blake3&&) noexcept = default;
Blake3& Blake3::operator=(Blake3&&) noexcept = default;
Blake3::~Blake3() = default;

Blake3& Blake3::update(std::span<const std::uint8_t> bytes) {
  blake3_hasher_update(&state_->h, bytes.data(), bytes.size());
  return *this;
}

Blake3& Blake3::update(std::string_view text) {
  blake3_hasher_update(&state_->h, text.data(), text.size());
  return *this;
}

Blake3Digest Blake3::finalize() const {
  Blake3Digest out{};
  blake3_hasher_finalize(&state_->h, out.data(), out.size());
  return out;
}

void Blake3::finalize(std::span<std::uint8_t> out) const {
  // Fills whatever length the span has; a shorter output is a prefix of a longer one.
  blake3_hasher_finalize(&state_->h, out.data(), out.size());
}

Blake3Digest blake3(std::span<const std::uint8_t> bytes) { return Blake3().update(bytes).finalize(); }
Blake3Digest blake3(std::string_view text) { return Blake3().update(text).finalize(); }

std::string to_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (auto b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

}  // namespace quarn::core
