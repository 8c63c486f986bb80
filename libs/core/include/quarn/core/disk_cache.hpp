#pragma once
// Disk cache of expensive generated data (veins, river cells, navigation
// bitmaps, the tree index). An entry is a name, a 128-bit key (A: a generation
// parameter, B: the fingerprint of the inputs) and an opaque payload, stored
// as "{name}-{digest:016x}.qcache": a 36-byte header and one zstd frame.
// Loads and stores never fail toward the caller: a problem is a miss or a
// dropped store. Files appear only through a rename, so readers in any process
// see a complete file or none. Safe to call concurrently from any thread.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::core {

inline constexpr std::size_t kCacheHeaderSize = 36;
inline constexpr std::size_t kCacheMaxFiles = 24;
// Largest payload a load accepts; the tree index (192 MiB) is the largest entry.
inline constexpr std::uint64_t kCacheMaxPayload = 1ULL << 30;

// QUARN_CACHE_DIR when valid, non-empty UTF-8; else $XDG_CACHE_HOME/quarn-game
// or ~/.cache/quarn-game; else "cache".
std::filesystem::path cache_dir();
// Off when QUARN_NO_CACHE holds valid UTF-8 other than "" and "0".
bool cache_enabled();
// Writes "[cache] {message}" when QUARN_CACHE_DEBUG is set to valid UTF-8.
void cache_debug_log(std::string_view message);

std::filesystem::path cache_file_name(const std::filesystem::path& dir, std::string_view name, std::uint64_t a,
                                      std::uint64_t b);

std::optional<std::vector<std::uint8_t>> cache_load(std::string_view name, std::uint64_t a, std::uint64_t b);
void cache_store(std::string_view name, std::uint64_t a, std::uint64_t b, std::span<const std::uint8_t> payload);

// Empty when the metadata cannot be read; else {size, mtime seconds (0 before 1970)}.
std::vector<std::uint64_t> file_stamp(const std::filesystem::path& path);
std::filesystem::path canonical_path_or_self(const std::filesystem::path& path);
// Part B of every atlas-derived entry; 0 when no atlas input was found.
std::uint64_t atlas_cache_fingerprint(const std::filesystem::path& atlas_dir);

}  // namespace quarn::core
