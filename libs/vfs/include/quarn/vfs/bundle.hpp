#pragma once
// The packed asset bundle "assets.bundle": one read-only file holding the asset
// tree, optionally enciphered (AES-256 in counter mode).
//
// Layout, all integers little-endian: a 56-byte header at offset 0 ("QUARNBND",
// version 2, flags with bit 0 = enciphered, index offset and length, 8 reserved
// bytes, the index nonce); the stored index, a zstd stream (enciphered with the
// header's nonce when the bundle is) whose body is a varint record count and
// per record the key, offset, stored length, file length, compressed flag and
// the record's own nonce; and the stored files wherever their records say.
//
// A Bundle never changes after open_bundle returns; reads go through a read-only
// mapping of the file (positioned reads where it cannot be mapped), so any
// number of threads may read one Bundle at once without a lock. The file must
// not be cut short while it is open: a new bundle replaces it by rename, as
// write_bundle and the updater do.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "quarn/core/result.hpp"
#include "quarn/vfs/bundle_cipher.hpp"

namespace quarn::vfs {

inline constexpr std::string_view kBundleMagic = "QUARNBND";
inline constexpr std::uint32_t kBundleVersion = 2;
inline constexpr std::size_t kBundleHeaderSize = 56;
inline constexpr std::uint32_t kBundleFlagEnciphered = 1;
// What a reader holds in memory at once: a decompressed index, one file.
inline constexpr std::uint64_t kMaxBundleIndexBody = 256ull << 20;
// The index as stored: a zstd frame of at most kMaxBundleIndexBody bytes, which
// the frame's overhead can make slightly longer than its body.
inline constexpr std::uint64_t kMaxBundleIndexStored = kMaxBundleIndexBody + (kMaxBundleIndexBody >> 7);
inline constexpr std::uint64_t kMaxBundleFileLen = 1ull << 30;

struct BundleHeader {
  std::uint32_t version = kBundleVersion;
  std::uint32_t flags = 0;
  std::uint64_t index_offset = 0;
  std::uint64_t index_len = 0;
  BundleNonce nonce{};
};
std::array<std::uint8_t, kBundleHeaderSize> encode_bundle_header(const BundleHeader& header);

struct BundleEntry {
  std::string path;  // the key
  std::uint64_t offset = 0;
  std::uint64_t stored_len = 0;
  std::uint64_t file_len = 0;
  bool compressed = false;
  BundleNonce nonce{};
  bool operator==(const BundleEntry&) const = default;
};

// The index body (after deciphering and decompression), records in file order.
// Bytes after the last record are ignored.
core::Result<std::vector<BundleEntry>> decode_bundle_index(std::span<const std::uint8_t> body);
std::vector<std::uint8_t> encode_bundle_index(std::span<const BundleEntry> records);

struct StringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
template <typename V>
using KeyMap = std::unordered_map<std::string, V, StringHash, std::equal_to<>>;

class Bundle {
 public:
  Bundle(Bundle&& other) noexcept;
  Bundle& operator=(Bundle&& other) noexcept;
  Bundle(const Bundle&) = delete;
  Bundle& operator=(const Bundle&) = delete;
  ~Bundle();

  // As passed to open_bundle.
  const std::filesystem::path& path() const { return path_; }
  // Present only for an enciphered bundle.
  const std::optional<BundleKey>& key() const { return key_; }
  // Key -> record; a later record of the same key replaced the earlier one.
  const KeyMap<BundleEntry>& entries() const { return entries_; }
  // Directory key ("" is the root) -> its direct children's full keys, byte order.
  const KeyMap<std::set<std::string>>& dirs() const { return dirs_; }

 private:
  friend core::Result<Bundle> open_bundle(const std::filesystem::path&, std::optional<BundleKey>);
  friend core::Result<std::vector<std::uint8_t>> bundle_read_record(const Bundle&, const BundleEntry&);
  Bundle() = default;

  std::filesystem::path path_;
  int fd_ = -1;
  std::uint64_t file_size_ = 0;
  const std::uint8_t* map_ = nullptr;  // the whole file, or null when it could not be mapped
  std::optional<BundleKey> key_;
  KeyMap<BundleEntry> entries_;
  KeyMap<std::set<std::string>> dirs_;
};

// Opens and indexes a bundle. `key` is used only when the header says the
// bundle is enciphered. Errors are one line of Italian text.
core::Result<Bundle> open_bundle(const std::filesystem::path& path, std::optional<BundleKey> key);

// The whole packed file. A key the bundle does not hold is an error whose text
// is the key itself (test entries() first to tell it apart).
core::Result<std::vector<std::uint8_t>> bundle_read_entry(const Bundle& bundle, std::string_view key);
// The same for a record found in bundle.entries() (one lookup fewer).
core::Result<std::vector<std::uint8_t>> bundle_read_record(const Bundle& bundle, const BundleEntry& record);

// The keys of a packed directory's direct children, or nullopt when `dirs` has
// no such directory.
std::optional<std::vector<std::string>> bundle_list_dir(const Bundle& bundle, std::string_view key);

// The key of a path (see core::asset_lookup_key).
std::string bundle_key_of_path(const std::filesystem::path& path);

}  // namespace quarn::vfs
