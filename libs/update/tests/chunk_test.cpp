/*
 * Checks how files are split into content-defined chunks and how bytes are hashed. Short buffers
 * test single cuts against known values, and `cut_all` turns single cuts into a reference for
 * whole inputs. `chunk_file`, which reads through a limited buffer, must then give the same chunks
 * as that reference. The hash is compared with the `b3sum` command, which has to be installed.
 */
#include "quarn/update/chunk.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>

#include "test_dir.hpp"

namespace quarn::update {
namespace {

// The parameters of the published FastCDC 2020 test vectors (min 64, avg 256,
// max 1024, normalization level 1).
constexpr FastCdcParams kSmall{64, 256, 1024, 0x0000019000353000ull, 0x0000000018035100ull};

// A fixed seed gives the same bytes on each run, so the cut positions the tests rely on do not
// move. Each 64-bit draw supplies one byte, its lowest.
std::vector<std::uint8_t> noise(std::size_t n, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::vector<std::uint8_t> out(n);
  for (auto& b : out) b = static_cast<std::uint8_t>(rng());
  return out;
}

// Cuts the whole input by offering at most `max` bytes, taking the first chunk and going on behind
// it. The loop ends because each cut removes at least one byte; a cut of length 0 would hang it.
std::vector<std::size_t> cut_all(std::span<const std::uint8_t> data, const FastCdcParams& p) {
  std::vector<std::size_t> lens;
  while (!data.empty()) {
    const Cut c = fastcdc_cut(data.first(std::min(data.size(), p.max)), p);
    lens.push_back(c.len);
    data = data.subspan(c.len);
  }
  return lens;
}

void write(const std::filesystem::path& p, std::span<const std::uint8_t> data) {
  // The temporary stream is closed at the end of this statement, so the data has left its buffer
  // before a test reads the file.
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

// Cut positions depend on these values. A different table would cut the same bytes elsewhere, and
// chunks made with the old table could no longer be reused.
TEST(FastCdc, GearTableIsTheMd5Table) {
  const auto& gear = fastcdc_gear();
  EXPECT_EQ(gear[0], 0x3B5D3C7D207E37DCull);
  EXPECT_EQ(gear[1], 0x784D68BA91123086ull);
  EXPECT_EQ(gear[255], 0xAABD2B2A451504E1ull);
}

// Zero bytes give no content cut under these parameters, so each chunk grows to the maximum: 10240
// bytes make ten chunks of 1024. The windows are identical, and so are the hashes.
TEST(FastCdc, PublishedVectorOfZeroBytes) {
  const std::vector<std::uint8_t> zeros(10240, 0);
  std::span<const std::uint8_t> rest(zeros);
  for (int i = 0; i < 10; ++i) {
    const Cut c = fastcdc_cut(rest.first(std::min(rest.size(), kSmall.max)), kSmall);
    EXPECT_EQ(c.len, 1024u);
    EXPECT_EQ(c.hash, 14169102344523991076ull);
    rest = rest.subspan(c.len);
  }
  EXPECT_TRUE(rest.empty());
}

TEST(FastCdc, ChunkSizesStayWithinTheirBounds) {
  const auto data = noise(200'000, 1);
  const auto lens = cut_all(data, kSmall);
  // The last chunk is left out because it holds whatever remains and may be shorter than `min`.
  // Writing `i + 1 < size` also avoids an unsigned underflow for an empty list.
  for (std::size_t i = 0; i + 1 < lens.size(); ++i) {
    EXPECT_GE(lens[i], kSmall.min);
    EXPECT_LE(lens[i], kSmall.max);
  }
  EXPECT_GT(lens.size(), 200'000 / kSmall.max);   // content cuts, not only maximal ones
  EXPECT_LT(lens.size(), 200'000 / kSmall.min);
  EXPECT_EQ(fastcdc_cut(std::span(data).first(64), kSmall).len, 64u);  // min bytes or fewer: one chunk
  EXPECT_EQ(fastcdc_cut(std::span(data).first(10), kSmall).len, 10u);
}

TEST(FastCdc, CutsResynchroniseAfterAnInsertion) {
  const auto data = noise(100'000, 2);
  auto shifted = data;
  shifted.insert(shifted.begin() + 500, {1, 2, 3, 4, 5, 6, 7});
  // Turns lengths into end positions, for example 100, 80 into 100, 180. Positions can be matched
  // between the two inputs, whereas equal lengths would prove nothing.
  auto ends = [](const std::vector<std::size_t>& lens) {
    std::vector<std::size_t> out;
    std::size_t at = 0;
    for (auto l : lens) out.push_back(at += l);
    return out;
  };
  const auto a = ends(cut_all(data, kSmall));
  auto b = ends(cut_all(shifted, kSmall));
  // Moves the ends back into the coordinates of the unshifted data. An end behind the insertion at
  // 500 then equals its counterpart exactly.
  for (auto& e : b) e -= 7;
  // After the first few cuts the two files are cut at the same content.
  std::size_t shared = 0;
  for (auto e : a) shared += std::find(b.begin(), b.end(), e) != b.end();
  // At most three ends may be lost around the insertion. With fixed-size chunks nearly everything
  // behind it would differ.
  EXPECT_GT(shared, a.size() - 4);
}

TEST(FastCdc, FileChunkerMatchesCutsOverTheWholeFile) {
  // Larger than the read buffer, so the window is refilled mid-file.
  core::TestDir dir;
  auto data = noise(11 * 1024 * 1024, 3);
  std::fill(data.begin() + 5'000'000, data.begin() + 9'500'000, 0);  // a run with no content cuts
  write(dir.path() / "f", data);
  std::vector<std::size_t> lens;
  std::uint64_t expected_offset = 0;
  // The callback must receive the chunks in order and without gaps, and the bytes must match the
  // file even where the buffer was refilled in the middle of a chunk.
  auto st = chunk_file(dir.path() / "f", kUpdateChunking, [&](std::uint64_t offset, std::span<const std::uint8_t> bytes) {
    EXPECT_EQ(offset, expected_offset);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), data.begin() + static_cast<std::ptrdiff_t>(offset)));
    expected_offset += bytes.size();
    lens.push_back(bytes.size());
  });
  ASSERT_TRUE(st.ok()) << st.error().what();
  EXPECT_EQ(lens, cut_all(data, kUpdateChunking));
  // The run of zeros must produce chunks of the maximum length, which shows that the limit also
  // holds across refills.
  EXPECT_NE(std::find(lens.begin(), lens.end(), kUpdateChunking.max), lens.end());

  std::vector<std::size_t> none;
  write(dir.path() / "empty", {});
  // An empty file succeeds without a single callback, while a missing file is an error.
  ASSERT_TRUE(chunk_file(dir.path() / "empty", kUpdateChunking, [&](auto, auto b) { none.push_back(b.size()); }).ok());
  EXPECT_TRUE(none.empty());
  EXPECT_FALSE(chunk_file(dir.path() / "missing", kUpdateChunking, [](auto, auto) {}).ok());
}

TEST(Blake3Hex, AgreesWithTheB3sumTool) {
  core::TestDir dir;
  const auto data = noise(9 * 1024 * 1024 + 17, 4);  // crosses the 8 MiB read block
  write(dir.path() / "f", data);
  std::string expected(64, ' ');
  FILE* p = ::popen(("b3sum --no-names '" + (dir.path() / "f").string() + "'").c_str(), "r");
  ASSERT_NE(p, nullptr);
  // Reads the 64 hex digits and leaves out the newline that follows them.
  ASSERT_EQ(std::fread(expected.data(), 1, 64, p), 64u);
  ::pclose(p);
  EXPECT_EQ(*hash_file_blake3(dir.path() / "f"), expected);
  EXPECT_EQ(blake3_hex(data), expected);
  EXPECT_EQ(blake3_hex({}), "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262");
  EXPECT_EQ(hash_file_blake3(dir.path() / "nope").error().what(), (dir.path() / "nope").string() + ": No such file or directory");
  EXPECT_TRUE(is_blake3_hex(expected));
  // Three ways to miss the format: 63 digits, an upper-case digit, and a letter beyond f.
  EXPECT_FALSE(is_blake3_hex(expected.substr(1)));
  EXPECT_FALSE(is_blake3_hex(std::string(63, 'a') + "A"));
  EXPECT_FALSE(is_blake3_hex(std::string(63, 'a') + "g"));
}

}  // namespace
}  // namespace quarn::update
