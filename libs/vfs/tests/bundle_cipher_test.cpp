/*
 * Checks the bundle cipher and the key parser against results obtained by other means. The
 * keystream is compared with what the openssl command produces from the same counter blocks, so
 * that tool must be on the path. Key texts are checked against fixed bytes and exact error
 * messages, and the built-in key is rebuilt from its text and mask.
 */
#include "quarn/vfs/bundle_cipher.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "quarn/core/blake3.hpp"
#include "quarn/core/file_io.hpp"
#include "test_dir.hpp"

namespace quarn::vfs {
namespace {

const char* kKeyText = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

TEST(BundleCipher, KeystreamIsAesOfTheCounterBlocks) {
  // The counter's low 64 bits start two below the wrap, so the run crosses it.
  const BundleKey key = *parse_bundle_key(kKeyText);
  // Read as little-endian, the first eight bytes are 0xfffffffffffffffe. Blocks 0 and 1 use up the
  // last two values and block 2 starts again at 0, with a0 to a7 unchanged.
  const BundleNonce nonce = {0xfe, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xa0, 0xa1, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7};
  constexpr std::size_t kBlocks = 70;  // more than one internal batch
  constexpr std::size_t kLen = kBlocks * 16 - 9;  // ends in a partial block
  std::vector<std::uint8_t> counters;
  for (std::uint64_t n = 0; n < kBlocks; ++n) {
    const std::uint64_t c = 0xfffffffffffffffeull + n;
    // Written out by shifts, so the expected blocks do not depend on the byte order of the host.
    for (int i = 0; i < 8; ++i) counters.push_back(static_cast<std::uint8_t>(c >> (8 * i)));
    counters.insert(counters.end(), nonce.begin() + 8, nonce.end());
  }
  core::TestDir dir;
  const auto in = dir.path() / "counters";
  const auto out = dir.path() / "stream";
  std::ofstream(in, std::ios::binary)
      .write(reinterpret_cast<const char*>(counters.data()), static_cast<std::streamsize>(counters.size()));
  // ECB enciphers each block on its own, so running it over the counter blocks gives the bare
  // keystream; -nopad keeps the output at 1120 bytes.
  const std::string cmd = std::string("openssl enc -aes-256-ecb -nopad -K ") + kKeyText + " -in '" + in.string() +
                          "' -out '" + out.string() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  auto expected = *core::read_file(out);
  // Cut to 70 * 16 - 9 = 1111 bytes, since the cipher drops the unused end of the last block.
  expected.resize(kLen);

  // Zero bytes XORed with the keystream leave the keystream itself, ready for comparison.
  std::vector<std::uint8_t> data(kLen, 0);
  apply_bundle_cipher(key, nonce, data);
  EXPECT_EQ(data, expected);
  // The same operation deciphers.
  apply_bundle_cipher(key, nonce, data);
  EXPECT_EQ(data, std::vector<std::uint8_t>(kLen, 0));
}

// Lengths in the messages are bytes left after trimming. The accented letter fills two bytes in
// place of two digits, so it passes the length check and is caught by the digit check; "+1" makes
// sure a sign is not taken as part of a number.
TEST(BundleCipher, KeyTexts) {
  const std::string hex(kKeyText);
  struct Case {
    std::string text;
    std::string error;  // empty: parses
  };
  const Case cases[] = {
      {hex, ""},
      {" \t" + hex + "\n", ""},
      {"\xc2\xa0" + hex + "\xe3\x80\x80", ""},  // no-break space, ideographic space
      {"000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F", ""},
      {hex.substr(1), "chiave di 63 caratteri esadecimali, attesi 64"},
      {hex + "0", "chiave di 65 caratteri esadecimali, attesi 64"},
      {"", "chiave di 0 caratteri esadecimali, attesi 64"},
      {"\xc3\xa9" + hex.substr(2), "chiave non esadecimale"},  // two bytes, one letter
      {"0g" + hex.substr(2), "chiave non esadecimale"},
      {"+1" + hex.substr(2), "chiave non esadecimale"},
  };
  for (const Case& c : cases) {
    auto key = parse_bundle_key(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(key.ok()) << c.text << ": " << key.error().what();
      // Checks the first byte, one with a letter digit and the last; the upper-case text must give
      // the same values.
      EXPECT_EQ((*key)[0], 0x00);
      EXPECT_EQ((*key)[10], 0x0a);
      EXPECT_EQ((*key)[31], 0x1f);
    } else {
      ASSERT_FALSE(key.ok()) << c.text;
      EXPECT_EQ(key.error().what(), c.error) << c.text;
    }
  }
}

TEST(BundleCipher, BuiltinKeyIsTheTextXorTheMask) {
  auto text = parse_bundle_key(QUARN_TEST_BUNDLE_KEY);
  auto mask = parse_bundle_key(QUARN_TEST_BUNDLE_KEY_MASK);
  ASSERT_TRUE(text.ok() && mask.ok());
  BundleKey expected{};
  for (std::size_t i = 0; i < expected.size(); ++i) expected[i] = (*text)[i] ^ (*mask)[i];
  // Holds only if the test definitions carry the text and mask the library was built with. An
  // empty optional also fails the comparison.
  EXPECT_EQ(builtin_bundle_key(), expected);
}

}  // namespace
}  // namespace quarn::vfs
