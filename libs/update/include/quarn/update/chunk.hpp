#pragma once
// Content-addressed pieces: BLAKE3 names and the FastCDC 2020 chunker (gear
// hash, normalized chunking at level 1, two bytes per step). Cut points must
// fall exactly where the update service's chunker puts them, so every
// parameter of kUpdateChunking is part of the contract with the service, and
// the release builder uses this same code.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "quarn/core/result.hpp"

namespace quarn::update {

// BLAKE3 of the bytes as 64 lower-case hex digits.
std::string blake3_hex(std::span<const std::uint8_t> bytes);
// The whole file, read in 1 MiB blocks. Open failure: "{path}: {system text}".
core::Result<std::string> hash_file_blake3(const std::filesystem::path& path);
// 64 lower-case hex digits: the only form a chunk or file hash may take.
bool is_blake3_hex(std::string_view s);

struct FastCdcParams {
  std::size_t min;
  std::size_t avg;
  std::size_t max;
  std::uint64_t mask_s;  // before the average size
  std::uint64_t mask_l;  // from the average size on
};
inline constexpr FastCdcParams kUpdateChunking{262'144, 1'048'576, 4'194'304, 0x0000D91767537000ull,
                                               0x0000D91707537000ull};

// GEAR[i]: the first 8 bytes, big-endian, of the MD5 of 64 bytes all equal to i.
const std::array<std::uint64_t, 256>& fastcdc_gear();

struct Cut {
  std::size_t len;     // the chunk is window[0, len)
  std::uint64_t hash;  // the gear hash where it stopped (0 for a window of at most min bytes)
};
// One cut over a window of at most `max` bytes.
Cut fastcdc_cut(std::span<const std::uint8_t> window, const FastCdcParams& params);

// Cuts a file into chunks through an 8 MiB buffer, calling on_chunk(offset,
// bytes) for each; the bytes are valid during the call only. A read failure is
// the system's text.
using ChunkSink = std::function<void(std::uint64_t offset, std::span<const std::uint8_t> bytes)>;
core::Status chunk_file(const std::filesystem::path& path, const FastCdcParams& params, const ChunkSink& on_chunk);

}  // namespace quarn::update
