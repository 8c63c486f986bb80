#pragma once
// One-shot zstd helpers for the atlas, rivers and cache files.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "quarn/core/result.hpp"

namespace quarn::core {

// Compresses into one frame that records its content size.
Result<std::vector<std::uint8_t>> zstd_compress(std::span<const std::uint8_t> data, int level);

// Decompresses every frame of `data`. Output beyond `max_size` bytes, trailing
// garbage or a damaged frame is an error (errors read "zstd: …"). Memory grows
// with the output actually produced, never with what a frame header declares,
// so a small untrusted input cannot make the process allocate `max_size`.
// `exceeded`, when given, is set when the error is output beyond `max_size`.
Result<std::vector<std::uint8_t>> zstd_decompress(std::span<const std::uint8_t> data, std::size_t max_size,
                                                  bool* exceeded = nullptr);

}  // namespace quarn::core
