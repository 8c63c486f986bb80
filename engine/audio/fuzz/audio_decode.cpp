// Sound files come from the asset folder or bundle: any bytes must give a
// playable source (finite samples, whole frames) or an error.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>

#include "quarn/engine/audio/audio.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto source = quarn::engine::audio::decode_audio(std::span<const std::uint8_t>(data, size));
  if (!source) return 0;
  if (source->channels < 1 || source->channels > 2 || !source->samples) __builtin_trap();
  if (source->samples->size() % source->channels != 0) __builtin_trap();
  for (float s : *source->samples) {
    if (!std::isfinite(s)) __builtin_trap();
  }
  return 0;
}
