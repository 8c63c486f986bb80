#pragma once
// Writing bundles: the packing tool's library, also used by tests to make
// bundles. The game itself never writes one.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "quarn/core/result.hpp"
#include "quarn/vfs/bundle_cipher.hpp"

namespace quarn::vfs {

struct PackFile {
  std::string key;             // "assets/ui/a.png"
  std::filesystem::path file;  // where the bytes are read from
};

struct PackOptions {
  // zstd level of the packed files and the index; a file is kept compressed only
  // when that makes it smaller.
  int level = 19;
  bool compress = true;
  // Enciphers the index and every file with this key.
  std::optional<BundleKey> key;
};

inline constexpr int kMinPackLevel = 1;
inline constexpr int kMaxPackLevel = 19;

// Every regular file under root/assets, keyed by its path relative to root
// ("assets/…"), in byte order of the keys. Symbolic links are not followed.
core::Result<std::vector<PackFile>> collect_pack_files(const std::filesystem::path& root);

// Writes the bundle to a temporary name beside `out`, then renames it over `out`.
// Nonces come from the operating system's random source.
core::Status write_bundle(const std::filesystem::path& out, const std::vector<PackFile>& files, const PackOptions& options);

}  // namespace quarn::vfs
