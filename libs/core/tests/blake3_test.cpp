/*
 * Compares the hash with a known digest, with the b3sum command and with itself when fed in
 * pieces. The command is run through the shell on files in a test directory, so b3sum must be on
 * the path.
 */
#include "quarn/core/blake3.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <string>

#include "test_dir.hpp"

namespace quarn::core {
namespace {

// Runs a shell command and returns the first 64 hex digits it prints.
std::string run_b3sum(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  // An empty result cannot equal a 64-digit digest, so a command that fails to start fails the
  // test.
  if (p == nullptr) return out;
  char buf[256];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  ::pclose(p);
  return out.substr(0, 64);
}

std::string make_input(std::size_t n) {
  std::string s(n, '\0');
  // 1024 is not a multiple of 251, so neighbouring chunks differ and mixing them up would change
  // the digest.
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i % 251);  // BLAKE3's test pattern
  return s;
}

TEST(Blake3, EmptyInputKnownDigest) {
  EXPECT_EQ(to_hex(blake3(std::string_view())),
            "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262");
}

TEST(Blake3, AgreesWithB3sumInEveryMode) {
  TestDir dir;
  std::array<std::uint8_t, 32> key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 7 + 1);
  const auto key_file = dir.path() / "key";
  // The temporary stream closes at the end of the statement, so the key is on disk before b3sum
  // reads it from standard input.
  std::ofstream(key_file, std::ios::binary).write(reinterpret_cast<const char*>(key.data()), key.size());

  // Lengths at and around the 64-byte block and the 1024-byte chunk; 100000 bytes need 98 chunks.
  for (std::size_t n : {0u, 1u, 64u, 1023u, 1024u, 1025u, 100000u}) {
    const std::string data = make_input(n);
    const auto in = dir.path() / ("in" + std::to_string(n));
    std::ofstream(in, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));

    EXPECT_EQ(to_hex(blake3(data)), run_b3sum("b3sum --no-names " + in.string())) << n;
    EXPECT_EQ(to_hex(Blake3::keyed(key).update(data).finalize()),
              run_b3sum("b3sum --no-names --keyed " + in.string() + " < " + key_file.string()))
        << n;
    EXPECT_EQ(to_hex(Blake3::derive_key("quarn test context").update(data).finalize()),
              run_b3sum("b3sum --no-names --derive-key 'quarn test context' " + in.string()))
        << n;
  }
}

TEST(Blake3, IncrementalEqualsOneShot) {
  const std::string data = make_input(5000);
  Blake3 h;
  // The cut at 17 falls inside a block, so the second call must continue a partly filled one.
  h.update(std::string_view(data).substr(0, 17)).update(std::string_view(data).substr(17));
  EXPECT_EQ(h.finalize(), blake3(data));
}

}  // namespace
}  // namespace quarn::core
