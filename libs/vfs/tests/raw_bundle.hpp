#pragma once
// Hand-made bundle files for tests: any header, any index bytes, any payload,
// so that each reader error can be produced on purpose.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "quarn/core/zstd_frame.hpp"
#include "quarn/vfs/bundle.hpp"

namespace quarn::vfs::testing {

struct RawBundle {
  std::string magic = std::string(kBundleMagic);
  std::uint32_t version = kBundleVersion;
  std::optional<BundleKey> key;  // enciphers index and payload, sets the flag
  std::vector<BundleEntry> records;
  // Index bytes as stored (before enciphering); empty: the records, zstd-compressed.
  std::vector<std::uint8_t> index;
  std::vector<std::uint8_t> payload;  // placed right after the header
  std::optional<std::uint64_t> index_len;  // overrides the real length
  BundleNonce index_nonce{9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};
};

inline std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

// A record for `data` placed at the end of the payload (uncompressed unless told).
inline BundleEntry add_file(RawBundle& b, std::string key, std::vector<std::uint8_t> data, bool compress = false) {
  BundleEntry e;
  e.path = std::move(key);
  e.file_len = data.size();
  if (compress) {
    data = *core::zstd_compress(data, 3);
    e.compressed = true;
  }
  e.offset = kBundleHeaderSize + b.payload.size();
  e.stored_len = data.size();
  e.nonce = {static_cast<std::uint8_t>(b.records.size() + 1)};
  if (b.key) apply_bundle_cipher(*b.key, e.nonce, data);
  b.payload.insert(b.payload.end(), data.begin(), data.end());
  b.records.push_back(e);
  return e;
}

inline void write_raw_bundle(const std::filesystem::path& path, const RawBundle& b) {
  std::vector<std::uint8_t> index = b.index.empty() ? *core::zstd_compress(encode_bundle_index(b.records), 3) : b.index;
  if (b.key) apply_bundle_cipher(*b.key, b.index_nonce, index);
  BundleHeader h;
  h.version = b.version;
  h.flags = b.key ? kBundleFlagEnciphered : 0;
  h.index_offset = kBundleHeaderSize + b.payload.size();
  h.index_len = b.index_len.value_or(index.size());
  h.nonce = b.index_nonce;
  auto header = encode_bundle_header(h);
  std::copy(b.magic.begin(), b.magic.begin() + 8, header.begin());
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(header.data()), static_cast<std::streamsize>(header.size()));
  out.write(reinterpret_cast<const char*>(b.payload.data()), static_cast<std::streamsize>(b.payload.size()));
  out.write(reinterpret_cast<const char*>(index.data()), static_cast<std::streamsize>(index.size()));
}

}  // namespace quarn::vfs::testing
