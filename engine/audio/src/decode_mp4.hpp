#pragma once
// AAC audio in an MP4 container (.m4a) through FFmpeg's libavformat and
// libavcodec, for decode_audio.

#include <cstdint>
#include <span>
#include <vector>

#include "quarn/core/result.hpp"

namespace quarn::engine::audio::detail {

// Interleaved samples as the file holds them, before decode_audio's checks
// and down-mix.
struct Decoded {
  int sample_rate = 0;
  int channels = 0;
  std::vector<float> raw;
};

// An MP4 file starts with its "ftyp" box.
bool looks_like_mp4(std::span<const std::uint8_t> bytes);

// At most `max_samples` (as decode_audio counts them) are decoded; more is an error.
core::Result<Decoded> decode_mp4_aac(std::span<const std::uint8_t> bytes, std::uint64_t max_samples);

}  // namespace quarn::engine::audio::detail
