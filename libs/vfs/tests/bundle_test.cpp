/*
 * Tests the bundle format from both ends. Tree packs real files with the packer and compares what
 * the reader returns, while RawBundle writes hand-made headers and records, including ones that
 * contradict their own contents. Most refusals are matched against their full text, so rewording a
 * message in the reader means changing it here too. One test also runs the zstd command, which
 * must be on the path.
 */
#include "quarn/vfs/bundle.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <thread>

#include "quarn/core/file_io.hpp"
#include "quarn/vfs/bundle_pack.hpp"
#include "raw_bundle.hpp"
#include "test_dir.hpp"

namespace quarn::vfs {
namespace {

using testing::add_file;
using testing::bytes_of;
using testing::RawBundle;
using testing::write_raw_bundle;

const BundleKey kKey = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                        17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};

// A small asset tree with the kinds of files a bundle holds.
struct Tree {
  // Holds the source files and also the packed bundles. Those lie outside assets/, so a second
  // pack() does not pick up the first bundle.
  core::TestDir dir;
  std::map<std::string, std::vector<std::uint8_t>> files;

  Tree() {
    // The fixed seed gives the same noise on each run, so whether it compresses does not vary.
    std::mt19937 rng(7);
    std::vector<std::uint8_t> noise(70000);
    for (auto& b : noise) b = static_cast<std::uint8_t>(rng());
    put("assets/atlas/rivers.riv", noise);                                  // incompressible: stored raw
    put("assets/composites/house.json", bytes_of(std::string(5000, '{')));  // compresses well
    put("assets/ui/icons/empty.png", {});
    put("assets/ui/a.png", bytes_of("png"));
    put("assets/x", bytes_of("top level file"));
  }
  void put(const std::string& key, std::vector<std::uint8_t> data) {
    std::filesystem::create_directories((dir.path() / key).parent_path());
    std::ofstream(dir.path() / key, std::ios::binary).write(reinterpret_cast<const char*>(data.data()),
                                                              static_cast<std::streamsize>(data.size()));
    // Moved only after the file is written; the map then holds the bytes that a read must return.
    files[key] = std::move(data);
  }
  std::filesystem::path pack(std::optional<BundleKey> key) {
    auto list = collect_pack_files(dir.path());
    // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns a path.
    EXPECT_TRUE(list.ok());
    // Separate names let a plain and a sealed bundle of one tree exist side by side.
    const auto out = dir.path() / (key ? "sealed.bundle" : "assets.bundle");
    PackOptions options;
    options.level = 3;
    options.key = key;
    auto st = write_bundle(out, *list, options);
    EXPECT_TRUE(st.ok()) << (st ? "" : st.error().what());
    return out;
  }
};

std::string open_error(const std::filesystem::path& path, std::optional<BundleKey> key = std::nullopt) {
  auto b = open_bundle(path, key);
  // Success gets a text of its own, so a bundle that opens unexpectedly shows up as a plain
  // mismatch.
  return b ? "(opened)" : b.error().what();
}

TEST(Bundle, PackedTreeReadsBackByteIdentical) {
  Tree tree;
  // The same tree goes through once plain and once sealed; both must give identical bytes and the
  // same compression flags.
  for (std::optional<BundleKey> key : {std::optional<BundleKey>(), std::optional<BundleKey>(kKey)}) {
    auto bundle = open_bundle(tree.pack(key), key);
    ASSERT_TRUE(bundle.ok()) << bundle.error().what();
    EXPECT_EQ(bundle->key().has_value(), key.has_value());
    EXPECT_EQ(bundle->entries().size(), tree.files.size());
    for (const auto& [k, data] : tree.files) {
      auto read = bundle_read_entry(*bundle, k);
      ASSERT_TRUE(read.ok()) << k << ": " << read.error().what();
      EXPECT_EQ(*read, data) << k;
    }
    // 5000 equal characters shrink, so the packer keeps the compressed form; the noise does not
    // get smaller and stays raw.
    EXPECT_TRUE(bundle->entries().at("assets/composites/house.json").compressed);
    EXPECT_FALSE(bundle->entries().at("assets/atlas/rivers.riv").compressed);
  }
}

TEST(Bundle, DirectoriesListDirectChildrenInByteOrder) {
  Tree tree;
  auto bundle = open_bundle(tree.pack(std::nullopt), std::nullopt).value();
  using V = std::vector<std::string>;
  // Folders are not stored as records but follow from the file keys; the empty string names the
  // root above "assets".
  EXPECT_EQ(bundle_list_dir(bundle, ""), V{"assets"});
  EXPECT_EQ(bundle_list_dir(bundle, "assets"), (V{"assets/atlas", "assets/composites", "assets/ui", "assets/x"}));
  EXPECT_EQ(bundle_list_dir(bundle, "assets/ui"), (V{"assets/ui/a.png", "assets/ui/icons"}));
  // A file and an unknown folder both give no list at all, which differs from an empty one.
  EXPECT_EQ(bundle_list_dir(bundle, "assets/ui/a.png"), std::nullopt);
  EXPECT_EQ(bundle_list_dir(bundle, "assets/sounds"), std::nullopt);
}

TEST(Bundle, PackedIndexIsAZstdStreamThatTheToolDecodes) {
  Tree tree;
  const auto path = tree.pack(std::nullopt);
  auto file = *core::read_file(path);
  std::uint64_t offset = 0, len = 0;
  // Both header fields are 64-bit little-endian: the index offset at bytes 16 to 23 and its length
  // at 24 to 31. Going from the highest byte down rebuilds them on a host of either byte order.
  for (int i = 7; i >= 0; --i) offset = offset << 8 | file[16 + static_cast<std::size_t>(i)];
  for (int i = 7; i >= 0; --i) len = len << 8 | file[24 + static_cast<std::size_t>(i)];
  // The packer appends the index last, so it must end exactly at the end of the file.
  ASSERT_EQ(offset + len, file.size());
  const auto index = tree.dir.path() / "index.zst";
  const auto body = tree.dir.path() / "index.bin";
  std::ofstream(index, std::ios::binary)
      .write(reinterpret_cast<const char*>(file.data() + offset), static_cast<std::streamsize>(len));
  // Decoding with the separate tool shows that the index is an ordinary zstd frame, not just
  // something this library can read back.
  const std::string cmd = "zstd -q -d -c '" + index.string() + "' > '" + body.string() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  auto records = decode_bundle_index(*core::read_file(body));
  ASSERT_TRUE(records.ok()) << records.error().what();
  ASSERT_EQ(records->size(), tree.files.size());
  for (const BundleEntry& e : *records) EXPECT_TRUE(tree.files.contains(e.path)) << e.path;
}

TEST(Bundle, OpenRefusesWithItsTexts) {
  core::TestDir dir;
  const auto p = dir.path() / "b.bundle";
  RawBundle good;
  add_file(good, "assets/a", bytes_of("a"));

  EXPECT_EQ(open_error(dir.path() / "missing.bundle"),
            "apertura bundle " + (dir.path() / "missing.bundle").string() + ": No such file or directory");

  // Too short for a header, so the failed read is reported before the magic is looked at.
  std::ofstream(p, std::ios::binary) << std::string(55, 'Q');
  EXPECT_EQ(open_error(p), "failed to fill whole buffer");

  // Each variant copies the good bundle and changes one field, so a refusal can be traced to that
  // field.
  RawBundle magic = good;
  magic.magic = "QUARNBNX";
  write_raw_bundle(p, magic);
  EXPECT_EQ(open_error(p), "non è un bundle Quarn (magic errato)");

  RawBundle v1 = good;
  v1.version = 1;
  write_raw_bundle(p, v1);
  EXPECT_EQ(open_error(p), "versione bundle 1, attesa 2");

  RawBundle sealed;
  sealed.key = kKey;
  add_file(sealed, "assets/a", bytes_of("a"));
  write_raw_bundle(p, sealed);
  EXPECT_EQ(open_error(p), p.string() + " è cifrato ma non è stata fornita una chiave");
  BundleKey wrong = kKey;
  // One flipped bit in the last key byte is enough to change the whole keystream.
  wrong[31] ^= 1;
  // Only the start is compared, because the rest of the message carries the decompression error.
  EXPECT_TRUE(open_error(p, wrong).starts_with("indice illeggibile (chiave sbagliata?): ")) << open_error(p, wrong);

  RawBundle past_end = good;
  // This file is short, so running past its end is reported, not the limit on index size; the
  // limit's own text appears only when the file is really that long.
  past_end.index_len = 1ull << 60;  // refused before any memory is taken for it
  write_raw_bundle(p, past_end);
  EXPECT_EQ(open_error(p), "failed to fill whole buffer");

  // Every folder of a key is listed under its own name: one key 20000 folders
  // deep would name 400 MB of them.
  RawBundle deep;
  std::string key;
  // The folder names are 1, 3, 5 and so on bytes long, and the first 20000 odd numbers add up to
  // 20000 * 20000 = 400000000, beyond the limit of 268435456.
  for (int i = 0; i < 20'000; ++i) key += "d/";
  add_file(deep, key + "f", bytes_of("x"));
  write_raw_bundle(p, deep);
  EXPECT_EQ(open_error(p), "indice malformato: cartelle per oltre 268435456 byte in tutto");
}

TEST(Bundle, MalformedIndexBodies) {
  core::TestDir dir;
  const auto p = dir.path() / "b.bundle";
  // One record: count 1, the path, three zero varints, the flag, a zero nonce.
  auto record = [](const std::string& path, std::uint8_t flag) {
    // Count and path length are written as single bytes, which as varints hold values only up to
    // 127, so the helper suits short paths. With the path "a" the record is 1 + 1 + 1 + 3 + 1 + 16
    // = 23 bytes.
    std::string r = std::string(1, '\1') + static_cast<char>(path.size()) + path + std::string(3, '\0') +
                    static_cast<char>(flag) + std::string(16, '\0');
    return bytes_of(r);
  };
  std::vector<std::uint8_t> truncated = record("a", 0);
  // Takes away the last nonce byte, so the record ends one byte early.
  truncated.pop_back();
  // Eleven bytes, although a 64-bit varint ends after ten at the latest.
  std::vector<std::uint8_t> long_varint{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00};
  // Nine bytes of seven bits cover bits 0 to 62, so the tenth has room for bit 63 alone; a 2 there
  // would be bit 64.
  std::vector<std::uint8_t> tenth_byte_two{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x02};
  const std::vector<std::vector<std::uint8_t>> bodies = {
      truncated, long_varint, tenth_byte_two, record("a", 2), record("\xff", 0), {},
  };
  for (const auto& body : bodies) {
    RawBundle b;
    // The body is properly compressed, so decompression succeeds and the error has to come from
    // decoding the records.
    b.index = *core::zstd_compress(body, 1);
    write_raw_bundle(p, b);
    EXPECT_TRUE(open_error(p).starts_with("indice malformato (chiave sbagliata?): ")) << open_error(p);
  }
  // A 10th varint byte of 1 is the top bit of a 64-bit value, and bytes after the last record are ignored.
  std::vector<std::uint8_t> max_offset{1, 1, 'a', 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01, 0, 0, 0};
  // Sixteen bytes fill the nonce and the other five are the surplus that must be ignored.
  max_offset.insert(max_offset.end(), 16 + 5, 0x55);
  auto records = decode_bundle_index(max_offset);
  ASSERT_TRUE(records.ok()) << records.error().what();
  // Nine bytes of 0xff set the low 63 bits and the final 0x01 sets the top one, which makes all 64
  // bits one.
  EXPECT_EQ((*records)[0].offset, ~0ull);
}

TEST(Bundle, ReadRefusesWithItsTexts) {
  core::TestDir dir;
  const auto p = dir.path() / "b.bundle";
  RawBundle b;
  add_file(b, "assets/ok", bytes_of("fine"), true);
  BundleEntry short_read = add_file(b, "assets/short", bytes_of("abc"));
  short_read.file_len = 5;  // uncompressed, stored 3, says 5
  // Each altered entry replaces the record just added, so this has to happen before the next
  // add_file call puts another one at the back.
  b.records.back() = short_read;
  BundleEntry bad_zstd = add_file(b, "assets/zstd", bytes_of("not a zstd frame"));
  // The payload is plain text flagged as compressed, so the decompressor is given something that
  // is not a zstd frame.
  bad_zstd.compressed = true;
  b.records.back() = bad_zstd;
  BundleEntry longer = add_file(b, "assets/longer", bytes_of("twelve bytes"), true);
  // Unpacks to 12 bytes but announces 5. The expected message says "more than 5" and not 12,
  // because reading stops once the announced length is passed.
  longer.file_len = 5;
  b.records.back() = longer;
  BundleEntry shorter = add_file(b, "assets/shorter", bytes_of("twelve bytes"), true);
  shorter.file_len = 20;
  b.records.back() = shorter;
  BundleEntry beyond = add_file(b, "assets/beyond", bytes_of("x"));
  // The stored length reaches far beyond the file. Opening still succeeds, since the range of an
  // entry matters only when that entry is read.
  beyond.stored_len = 1ull << 40;
  b.records.back() = beyond;
  write_raw_bundle(p, b);
  auto bundle = open_bundle(p, std::nullopt);
  ASSERT_TRUE(bundle.ok()) << bundle.error().what();
  auto err = [&](std::string_view key) {
    auto r = bundle_read_entry(*bundle, key);
    return r ? std::string("(read)") : r.error().what();
  };
  EXPECT_EQ(*bundle_read_entry(*bundle, "assets/ok"), bytes_of("fine"));
  // For an unknown key the error text is just the key.
  EXPECT_EQ(err("assets/missing"), "assets/missing");
  EXPECT_EQ(err("assets/short"), "assets/short: 3 byte letti, 5 attesi (bundle corrotto o chiave sbagliata)");
  EXPECT_TRUE(err("assets/zstd").starts_with("assets/zstd: zstd ")) << err("assets/zstd");
  EXPECT_EQ(err("assets/longer"), "assets/longer: più di 5 byte letti, 5 attesi (bundle corrotto o chiave sbagliata)");
  EXPECT_EQ(err("assets/shorter"), "assets/shorter: 12 byte letti, 20 attesi (bundle corrotto o chiave sbagliata)");
  EXPECT_EQ(err("assets/beyond"), "assets/beyond: failed to fill whole buffer");
}

TEST(Bundle, IndexRulesForKeysAndEmptyRecords) {
  core::TestDir dir;
  const auto p = dir.path() / "b.bundle";
  RawBundle empty;
  // A bundle without records is valid: it opens with no entries and no folders.
  write_raw_bundle(p, empty);
  auto none = open_bundle(p, std::nullopt);
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->entries().empty());
  EXPECT_TRUE(none->dirs().empty());

  RawBundle b;
  add_file(b, "assets/x", bytes_of("first"));
  // The key is kept as written, without resolving "..", so it stays separate from the others and
  // ".." is listed as a child of assets.
  add_file(b, "assets/../x", bytes_of("other key"));
  add_file(b, "assets/x", bytes_of("second"));
  add_file(b, "assets/zero", {});
  write_raw_bundle(p, b);
  // A plain bundle opened with a key reads as without one.
  auto bundle = open_bundle(p, kKey);
  ASSERT_TRUE(bundle.ok());
  EXPECT_FALSE(bundle->key().has_value());
  // Four records give three entries: the second "assets/x" replaces the first, and its bytes are
  // the ones read back.
  EXPECT_EQ(bundle->entries().size(), 3u);
  EXPECT_EQ(*bundle_read_entry(*bundle, "assets/x"), bytes_of("second"));
  EXPECT_EQ(*bundle_read_entry(*bundle, "assets/../x"), bytes_of("other key"));
  EXPECT_TRUE(bundle_read_entry(*bundle, "assets/zero")->empty());
  EXPECT_EQ(bundle_list_dir(*bundle, "assets"), (std::vector<std::string>{"assets/..", "assets/x", "assets/zero"}));
}

TEST(Bundle, ManyThreadsReadOneBundle) {
  Tree tree;
  // The const bundle is shared by all threads without a lock, so reading an entry must not depend
  // on shared mutable state such as a common file position. Being sealed, it makes the threads
  // decipher at the same time as well.
  const auto bundle = open_bundle(tree.pack(kKey), kKey).value();
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int round = 0; round < 20; ++round) {
        for (const auto& [k, data] : tree.files) good += *bundle_read_entry(bundle, k) == data;
      }
    });
  }
  for (auto& t : threads) t.join();
  // Each matching read adds one, so eight threads with 20 rounds over 5 files must reach 800. The
  // check waits for the joins, when the count is final.
  EXPECT_EQ(good, static_cast<int>(8 * 20 * tree.files.size()));
}

}  // namespace
}  // namespace quarn::vfs
