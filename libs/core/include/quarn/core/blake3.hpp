#pragma once
// BLAKE3 hashing: plain, keyed (32-byte key) and derive-key modes, one-shot or
// incremental, with output of any length (32 bytes by default).

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::core {

using Blake3Digest = std::array<std::uint8_t, 32>;

class Blake3 {
 public:
  Blake3();
  static Blake3 keyed(const std::array<std::uint8_t, 32>& key);
  static Blake3 derive_key(std::string_view context);

  Blake3(Blake3&&) noexcept;
  Blake3& operator=(Blake3&&) noexcept;
  ~Blake3();

  Blake3& update(std::span<const std::uint8_t> bytes);
  Blake3& update(std::string_view text);
  Blake3Digest finalize() const;
  void finalize(std::span<std::uint8_t> out) const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

Blake3Digest blake3(std::span<const std::uint8_t> bytes);
Blake3Digest blake3(std::string_view text);

std::string to_hex(std::span<const std::uint8_t> bytes);

}  // namespace quarn::core
