/*
 * Exercises the on-disk cache with real files in a test folder: payloads go in through cache_store
 * and come back whole through cache_load or in pieces through cache_load_stream. Several tests
 * store an entry, alter its bytes or time on disk, and load it again, reading the reason for a
 * miss from stderr. The last two tests cover the fingerprint of an atlas folder and the
 * size-and-time stamp of a file.
 */
#include "quarn/core/disk_cache.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

#include "env_guard.hpp"
#include "quarn/core/file_io.hpp"
#include "quarn/core/zstd_frame.hpp"
#include "test_dir.hpp"

namespace quarn::core {
namespace {
namespace fs = std::filesystem;

// Fixture that points the cache at the folder "c" inside dir. SetUp does not create that folder,
// so its presence shows that a store has written something.
class DiskCache : public ::testing::Test {
 protected:
  void SetUp() override {
    env.set("QUARN_CACHE_DIR", (dir.path() / "c").string());
    env.unset("QUARN_NO_CACHE");
    env.unset("QUARN_CACHE_DEBUG");
  }
  fs::path file(std::uint64_t a, std::uint64_t b) const { return cache_file_name(dir.path() / "c", "veins", a, b); }
  std::size_t count_files() const {
    std::size_t n = 0;
    for (auto& e : fs::directory_iterator(dir.path() / "c")) n += e.path().extension() == ".qcache";
    return n;
  }
  TestDir dir;
  EnvGuard env;
  const std::vector<std::uint8_t> payload{1, 2, 3, 4, 5, 6, 7, 8, 9};
};

TEST_F(DiskCache, FileNameDigestsTheKey) {
  // Pinned as a literal because another digest would give entries new names, and files already on
  // disk would no longer be found.
  EXPECT_EQ(cache_file_name("d", "river_near", 0, 1), fs::path("d/river_near-15e267aef93b14e1.qcache"));
}

TEST_F(DiskCache, StoresAndLoadsPayload) {
  cache_store("veins", 7, 9, payload);
  EXPECT_EQ(cache_load("veins", 7, 9, kCacheMaxPayload), payload);
  EXPECT_FALSE(cache_load("veins", 7, 10, kCacheMaxPayload).has_value());
  EXPECT_FALSE(cache_load("other", 7, 9, kCacheMaxPayload).has_value());
  std::vector<std::uint8_t> empty;
  cache_store("empty", 1, 1, empty);
  // An optional without a value never equals a vector, so this passes only if the empty payload is
  // a hit and not a miss.
  EXPECT_EQ(cache_load("empty", 1, 1, kCacheMaxPayload), empty);
}

// The payload is compressed in pieces straight into the file, yet the file is
// the one a one-shot compression gives, so files written before stay valid
// byte for byte and files written now are the same as then.
TEST_F(DiskCache, StreamedFileIsTheOneShotFile) {
  std::vector<std::uint8_t> big(5u << 20);
  std::uint64_t r = 1;
  for (std::size_t k = 0; k < big.size(); ++k) {
    r = r * 6364136223846793005ULL + 1442695040888963407ULL;
    // Of every three 4096-byte blocks the first is pseudo-random and the other two are zero, so
    // the frame mixes incompressible and highly compressible data. The top byte of r is taken
    // because the low bits of such a generator repeat after short periods.
    big[k] = (k / 4096) % 3 == 0 ? static_cast<std::uint8_t>(r >> 56) : 0;
  }
  cache_store("veins", 2, 3, big);
  const auto bytes = *read_file(file(2, 3));
  const auto frame = *zstd_compress(big, 1);
  // Fatal on mismatch, because std::equal below reads frame.size() bytes after the header and
  // would run past the end of a shorter file.
  ASSERT_EQ(bytes.size(), kCacheHeaderSize + frame.size());
  EXPECT_TRUE(std::equal(frame.begin(), frame.end(), bytes.begin() + kCacheHeaderSize));
  EXPECT_EQ(cache_load("veins", 2, 3, big.size()), big);
}

TEST_F(DiskCache, NoCacheSwitchFollowsItsOwnRule) {
  cache_store("veins", 1, 1, payload);
  struct Case { const char* value; bool on; };
  // Unlike with env_flag, an empty value counts as not set: "" and "0" leave the cache on, whereas
  // "false" turns it off.
  for (const Case c : {Case{"0", true}, Case{"", true}, Case{"1", false}, Case{"yes", false}, Case{"false", false}}) {
    env.set("QUARN_NO_CACHE", c.value);
    EXPECT_EQ(cache_enabled(), c.on) << c.value;
    EXPECT_EQ(cache_load("veins", 1, 1, kCacheMaxPayload).has_value(), c.on) << c.value;
  }
}

// Zero is also what atlas_cache_fingerprint gives for a missing or empty atlas, so such an atlas
// neither stores nor finds an entry. Not even the cache folder may appear.
TEST_F(DiskCache, ZeroFingerprintNeverTouchesDisk) {
  cache_store("veins", 1, 0, payload);
  EXPECT_FALSE(fs::exists(dir.path() / "c"));
  EXPECT_FALSE(cache_load("veins", 1, 0, kCacheMaxPayload).has_value());
}

// A file under the entry's name that cannot be its payload is a miss, and
// says so: the caller rebuilds the entry, and the operator sees why.
TEST_F(DiskCache, DamagedFilesAreMissesWithAWarning) {
  cache_store("veins", 3, 4, payload);
  const auto bytes = *read_file(file(3, 4));
  struct Case {
    const char* what;
    std::function<void(std::vector<std::uint8_t>&)> damage;
    const char* reason;
  };
  // Byte 28 is the low end of the payload length in the header: adding 1 turns 9 into 10 while the
  // frame still says 9. Setting byte 35 raises the same number far above the limit. A byte cut off
  // and a byte added both end in the reason "frame troncato".
  const Case cases[] = {
      {"short file", [](auto& b) { b.resize(35); }, "intestazione non valida"},
      {"other magic", [](auto& b) { b[7] = 0x02; }, "intestazione non valida"},
      {"length one more", [](auto& b) { b[28] += 1; }, "il frame dichiara 9 byte invece di 10"},
      {"length beyond every entry", [](auto& b) { b[35] = 0x40; }, "dichiara"},
      {"truncated frame", [](auto& b) { b.pop_back(); }, "frame troncato"},
      {"no frame", [](auto& b) { b.resize(kCacheHeaderSize); }, "dati mancanti"},
      {"a stray byte after the frame", [](auto& b) { b.push_back(0x55); }, "frame troncato"},
  };
  for (const Case& c : cases) {
    auto damaged = bytes;
    c.damage(damaged);
    ASSERT_TRUE(write_file_atomic(file(3, 4), damaged).ok());
    testing::internal::CaptureStderr();
    EXPECT_FALSE(cache_load("veins", 3, 4, kCacheMaxPayload).has_value()) << c.what;
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("cache 'veins': voce danneggiata ("), std::string::npos) << c.what << ": " << err;
    EXPECT_NE(err.find(c.reason), std::string::npos) << c.what << ": " << err;
  }
  ASSERT_TRUE(write_file_atomic(file(3, 4), bytes).ok());
  EXPECT_EQ(cache_load("veins", 3, 4, kCacheMaxPayload), payload);
}

// A header that announces more than the entry can hold is refused before any
// byte is decompressed: 1 GiB of zeros fits in a few kilobytes of zstd.
TEST_F(DiskCache, LengthBeyondTheEntryIsRefusedBeforeDecompressing) {
  std::vector<std::uint8_t> zeros(64u << 20, 0);
  cache_store("veins", 3, 4, zeros);
  ASSERT_LT(fs::file_size(file(3, 4)), 64u * 1024);
  std::size_t seen = 0;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(cache_load_stream("veins", 3, 4, 1u << 20, [&](auto piece) { seen += piece.size(); }));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("dichiara 67108864 byte, la voce ne contiene al massimo 1048576"),
            std::string::npos);
  EXPECT_EQ(seen, 0u);
  // Within the bound it streams in pieces of at most kCacheChunk.
  std::size_t pieces = 0;
  EXPECT_TRUE(cache_load_stream("veins", 3, 4, 64u << 20, [&](auto piece) {
    EXPECT_LE(piece.size(), kCacheChunk);
    seen += piece.size();
    ++pieces;
  }));
  EXPECT_EQ(seen, zeros.size());
  // At least 64 pieces for 64 MiB means they average 1 MiB or less; one large delivery would fail
  // here.
  EXPECT_GE(pieces, 64u);
}

// A missing file is the ordinary first start: no warning.
TEST_F(DiskCache, MissingFileIsASilentMiss) {
  testing::internal::CaptureStderr();
  EXPECT_FALSE(cache_load("veins", 8, 8, kCacheMaxPayload).has_value());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(DiskCache, OtherKeyInFileIsReportedUnderDebugAndKept) {
  cache_store("veins", 3, 4, payload);
  auto bytes = *read_file(file(3, 4));
  bytes[12] ^= 1;  // part A
  ASSERT_TRUE(write_file_atomic(file(3, 4), bytes).ok());
  // The value "0" does not silence this switch: the message is still expected, whereas env_flag
  // reads "0" as off.
  env.set("QUARN_CACHE_DEBUG", "0");
  testing::internal::CaptureStderr();
  EXPECT_FALSE(cache_load("veins", 3, 4, kCacheMaxPayload).has_value());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[cache] cache 'veins': chiave diversa, rigenero\n");
  EXPECT_TRUE(fs::exists(file(3, 4)));
}

TEST_F(DiskCache, KeepsTheNewest24Files) {
  for (std::uint64_t i = 0; i < 23; ++i) cache_store("veins", i, 1, payload);
  EXPECT_EQ(count_files(), 23u);
  // Make file 0 clearly the oldest.
  fs::last_write_time(file(0, 1), fs::file_time_type::clock::now() - std::chrono::hours(1));
  // The 24th file still fits. The 25th, stored next, pushes out the oldest by write time, which is
  // file 0 only because it was set back an hour.
  cache_store("veins", 100, 1, payload);
  EXPECT_EQ(count_files(), 24u);
  cache_store("veins", 101, 1, payload);
  EXPECT_EQ(count_files(), 24u);
  EXPECT_FALSE(fs::exists(file(0, 1)));
  EXPECT_TRUE(fs::exists(file(101, 1)));
  // Other files are not counted or removed.
  std::ofstream(dir.path() / "c" / "notes.txt") << "x";
  // This store takes the number of cache files past 24 again, so a removal is due while notes.txt
  // is present.
  cache_store("veins", 102, 1, payload);
  EXPECT_TRUE(fs::exists(dir.path() / "c" / "notes.txt"));
}

TEST_F(DiskCache, EmptyCacheDirFallsBackToUserDirectory) {
  env.set("QUARN_CACHE_DIR", "");
  env.set("XDG_CACHE_HOME", (dir.path() / "xdg").string());
  EXPECT_EQ(cache_dir(), dir.path() / "xdg" / "quarn-game");
  env.unset("XDG_CACHE_HOME");
  env.set("HOME", (dir.path() / "home").string());
  EXPECT_EQ(cache_dir(), dir.path() / "home" / ".cache" / "quarn-game");
}

TEST_F(DiskCache, ConcurrentStoresLeaveOneCompleteFile) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) threads.emplace_back([&] { cache_store("veins", 5, 5, payload); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(cache_load("veins", 5, 5, kCacheMaxPayload), payload);
  // No temporary is left beside the one cache file.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path() / "c"), fs::directory_iterator()), 1);
}

TEST(AtlasFingerprint, FollowsAtlasInputs) {
  TestDir dir;
  EnvGuard env;
  env.unset("QUARN_CACHE_DEBUG");
  const fs::path atlas = dir.path() / "atlas";
  fs::create_directories(atlas);
  EXPECT_EQ(atlas_cache_fingerprint(atlas), 0u);
  EXPECT_EQ(atlas_cache_fingerprint(dir.path() / "missing"), 0u);

  fs::create_directories(atlas / "height" / "2" / "6");
  std::ofstream(atlas / "height" / "2" / "6" / "1_1.hgt") << "a";
  const std::uint64_t one = atlas_cache_fingerprint(atlas);
  EXPECT_NE(one, 0u);
  EXPECT_EQ(atlas_cache_fingerprint(atlas / "." / "height" / ".."), one);  // canonical path
  // Replacing a tile inside a face folder is not seen.
  std::ofstream(atlas / "height" / "2" / "6" / "1_1.hgt") << "bbbb";
  EXPECT_EQ(atlas_cache_fingerprint(atlas), one);
  std::ofstream(atlas / "rivers.riv") << "r";
  EXPECT_NE(atlas_cache_fingerprint(atlas), one);
}

TEST(FileStamp, SizeAndSeconds) {
  TestDir dir;
  std::ofstream(dir.path() / "f") << "hello";
  const auto s = file_stamp(dir.path() / "f");
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0], 5u);
  // Seconds since the Unix epoch exceed 1600000000 for a file written now; an unconverted
  // filesystem clock may count from another epoch.
  EXPECT_GT(s[1], 1600000000u);
  EXPECT_TRUE(file_stamp(dir.path() / "none").empty());
  EXPECT_EQ(canonical_path_or_self("/no/such/dir/x"), fs::path("/no/such/dir/x"));
}

}  // namespace
}  // namespace quarn::core
