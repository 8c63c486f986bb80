#pragma once
// Disk cache of expensive generated data (veins, river cells, navigation
// bitmaps, the tree index). An entry is a name, a 128-bit key (A: a generation
// parameter, B: the fingerprint of the inputs) and an opaque payload, stored
// as "{name}-{digest:016x}.qcache": a 36-byte header and one zstd frame.
// Loads and stores never fail toward the caller: a problem is a miss or a
// dropped store, and an entry found damaged is reported as a warning so that
// the caller's rebuild is not silent. Payloads stream through in pieces, so a
// 192 MiB entry is never held twice. Files appear only through a rename, so
// readers in any process see a complete file or none. Safe to call
// concurrently from any thread.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::core {

inline constexpr std::size_t kCacheHeaderSize = 36;
inline constexpr std::size_t kCacheMaxFiles = 24;
// Largest payload any load accepts; each entry passes its own, smaller bound.
inline constexpr std::uint64_t kCacheMaxPayload = 1ULL << 30;
// Largest piece handed to a load's sink.
inline constexpr std::size_t kCacheChunk = 1u << 20;

// QUARN_CACHE_DIR when valid, non-empty UTF-8; else $XDG_CACHE_HOME/quarn-game
// or ~/.cache/quarn-game; else "cache".
std::filesystem::path cache_dir();
// Off when QUARN_NO_CACHE holds valid UTF-8 other than "" and "0".
bool cache_enabled();
// Writes "[cache] {message}" when QUARN_CACHE_DEBUG is set to valid UTF-8.
void cache_debug_log(std::string_view message);

std::filesystem::path cache_file_name(const std::filesystem::path& dir, std::string_view name, std::uint64_t a,
                                      std::uint64_t b);

// Receives a payload in order, in pieces of at most kCacheChunk bytes.
using CacheSink = std::function<void(std::span<const std::uint8_t>)>;

// Streams the payload of the entry (name, a, b) to `sink`: true when the file
// carries this key and its frame decompresses to exactly the recorded length.
// A recorded length above `max_length` (what the entry can hold) is refused
// before anything is decompressed. On false the sink may have seen part of a
// payload, which the caller drops. A missing file or another key is a silent
// miss; a damaged file is logged as a warning.
bool cache_load_stream(std::string_view name, std::uint64_t a, std::uint64_t b, std::uint64_t max_length,
                       const CacheSink& sink);
std::optional<std::vector<std::uint8_t>> cache_load(std::string_view name, std::uint64_t a, std::uint64_t b,
                                                    std::uint64_t max_length);
// The steps of cache_load after the read, on a file's bytes (for tests and fuzzing).
std::optional<std::vector<std::uint8_t>> cache_payload_from_file(std::span<const std::uint8_t> file, std::string_view name,
                                                                 std::uint64_t a, std::uint64_t b,
                                                                 std::uint64_t max_length);
// For a caller whose reader refused a loaded payload: logs the warning that
// the entry is damaged and is being rebuilt.
void cache_report_damaged(std::string_view name, std::string_view reason);

// Compresses the payload in pieces straight into the file.
void cache_store(std::string_view name, std::uint64_t a, std::uint64_t b, std::span<const std::uint8_t> payload);

// Empty when the metadata cannot be read; else {size, mtime seconds (0 before 1970)}.
std::vector<std::uint64_t> file_stamp(const std::filesystem::path& path);
std::filesystem::path canonical_path_or_self(const std::filesystem::path& path);
// Part B of every atlas-derived entry; 0 when no atlas input was found.
std::uint64_t atlas_cache_fingerprint(const std::filesystem::path& atlas_dir);

}  // namespace quarn::core
