/*
 * Turns key text into a 32-byte key and XORs buffers with an AES-256 counter keystream. Key text,
 * whether given by a caller or built in, passes through the same trimming and hex decoding; the
 * built-in one is then XORed with a mask. The cipher step takes the finished key plus a nonce and
 * changes the buffer in place. No state survives a call, and because XOR undoes itself, the same
 * call enciphers and deciphers.
 */
#include "quarn/vfs/bundle_cipher.hpp"

#include <nettle/aes.h>

#include <algorithm>
#include <bit>
#include <cstring>

#include "bundle_key_config.hpp"

namespace quarn::vfs {
namespace {

// Length of a Unicode White_Space character encoded at the start (or end) of s, else 0.
std::size_t leading_space(std::string_view s) {
  if (s.empty()) return 0;
  // Plain char may be signed; without the cast, bytes from 0x80 up would compare as negative
  // numbers.
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  if ((b(0) >= 0x09 && b(0) <= 0x0d) || b(0) == 0x20) return 1;
  if (s.size() >= 2 && b(0) == 0xc2 && (b(1) == 0x85 || b(1) == 0xa0)) return 2;
  if (s.size() >= 3) {
    // Packing the three UTF-8 bytes high byte first lets whole ranges be compared as numbers: e3
    // 80 80 becomes 0xe38080.
    const std::uint32_t c = (b(0) << 16) | (b(1) << 8) | b(2);
    if (c == 0xe19a80 || (c >= 0xe28080 && c <= 0xe2808a) || c == 0xe280a8 || c == 0xe280a9 || c == 0xe280af ||
        c == 0xe2819f || c == 0xe38080) {
      return 3;
    }
  }
  return 0;
}

std::size_t trailing_space(std::string_view s) {
  for (std::size_t n = 1; n <= 3 && n <= s.size(); ++n) {
    // The match must span the whole suffix: for " a" the two-byte suffix gives 1, not 2, so the
    // inner space does not count.
    if (leading_space(s.substr(s.size() - n)) == n) return n;
  }
  return 0;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

core::Result<BundleKey> parse_bundle_key(std::string_view text) {
  while (std::size_t n = leading_space(text)) text.remove_prefix(n);
  while (std::size_t n = trailing_space(text)) text.remove_suffix(n);
  // The size counts bytes after trimming, so a two-byte letter counts as two.
  if (text.size() != 64) return core::Error::format("chiave di {} caratteri esadecimali, attesi {}", text.size(), 64);
  BundleKey key{};
  for (std::size_t i = 0; i < key.size(); ++i) {
    const int hi = hex_value(text[2 * i]);
    const int lo = hex_value(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return core::Error("chiave non esadecimale");
    key[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return key;
}

// Empty when the built-in text does not parse; the parse error itself is dropped.
std::optional<BundleKey> builtin_bundle_key() {
  auto key = parse_bundle_key(build::kBundleKeyText);
  if (!key) return std::nullopt;
  for (std::size_t i = 0; i < key->size(); ++i) (*key)[i] ^= build::kBundleKeyMask[i];
  return *key;
}

// Each counter block holds the nonce's first 8 bytes as a little-endian number plus the block
// index, then the nonce's last 8 bytes unchanged. The addition wraps at 64 bits without carrying
// into the second half.
void apply_bundle_cipher(const BundleKey& key, const BundleNonce& nonce, std::span<std::uint8_t> data) {
  static_assert(std::endian::native == std::endian::little, "counter blocks are written as little-endian words");
  aes256_ctx ctx;
  aes256_set_encrypt_key(&ctx, key.data());
  std::uint64_t base = 0;
  std::memcpy(&base, nonce.data(), 8);
  // Counter blocks in batches, so the cipher runs over many blocks per call;
  // the XOR goes a word at a time.
  constexpr std::size_t kBatch = 64;
  alignas(16) std::array<std::uint8_t, kBatch * 16> counters;
  alignas(16) std::array<std::uint8_t, kBatch * 16> stream;
  for (std::size_t b = 0; b < kBatch; ++b) std::memcpy(&counters[b * 16 + 8], &nonce[8], 8);
  std::uint64_t n = 0;
  for (std::size_t done = 0; done < data.size();) {
    // Rounds up so that a partial last block gets keystream too: 1111 bytes take 64 blocks, then
    // (87 + 15) / 16 = 6 more, of which only 87 bytes are used.
    const std::size_t blocks = std::min(kBatch, (data.size() - done + 15) / 16);
    for (std::size_t b = 0; b < blocks; ++b) {
      const std::uint64_t c = base + n + b;
      std::memcpy(&counters[b * 16], &c, 8);
    }
    aes256_encrypt(&ctx, blocks * 16, stream.data(), counters.data());
    const std::size_t len = std::min(blocks * 16, data.size() - done);
    std::uint8_t* out = data.data() + done;
    std::size_t i = 0;
    for (; i + 8 <= len; i += 8) {
      std::uint64_t d;
      std::uint64_t k;
      // memcpy because the caller's buffer need not be aligned for 8-byte words.
      std::memcpy(&d, out + i, 8);
      std::memcpy(&k, stream.data() + i, 8);
      d ^= k;
      std::memcpy(out + i, &d, 8);
    }
    for (; i < len; ++i) out[i] ^= stream[i];
    done += len;
    n += blocks;
  }
}

}  // namespace quarn::vfs
