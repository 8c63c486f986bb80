#pragma once
// The bundle's key and cipher. The key is AES-256; the build carries it as two
// settings (CMake cache variables QUARN_BUNDLE_KEY and QUARN_BUNDLE_KEY_MASK): a
// text of 64 hex digits and a 32-byte mask, XORed byte by byte. The packing tool
// and the game read the same settings.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "quarn/core/result.hpp"

namespace quarn::vfs {

using BundleKey = std::array<std::uint8_t, 32>;
using BundleNonce = std::array<std::uint8_t, 16>;

// Trims Unicode white space at both ends; then exactly 64 hex digits.
core::Result<BundleKey> parse_bundle_key(std::string_view text);

// The build's key text parsed and unmasked; nullopt when the text does not parse.
std::optional<BundleKey> builtin_bundle_key();

// AES-256 in counter mode, in place (enciphering and deciphering alike). Block n
// uses the counter block: nonce bytes 0-7 as a little-endian 64-bit number plus
// n (wrapping), then nonce bytes 8-15 unchanged.
void apply_bundle_cipher(const BundleKey& key, const BundleNonce& nonce, std::span<std::uint8_t> data);

}  // namespace quarn::vfs
