// Atlas tile files from arbitrary bytes: decoding must refuse or yield a tile
// of exactly 4225 samples, never read or allocate beyond its bounds.
#include <cstdint>

#include "quarn/core/tile_format.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> in(data, size);
  if (auto h = quarn::core::parse_height_tile(in); h && h->samples.size() != quarn::core::kTileSamples) __builtin_trap();
  if (auto b = quarn::core::parse_biome_tile(in); b && b->classes.size() != quarn::core::kTileSamples) __builtin_trap();
  return 0;
}
