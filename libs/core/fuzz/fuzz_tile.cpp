// Atlas tile files from arbitrary bytes: decoding must refuse or yield a tile
// of exactly 4225 samples, never read or allocate beyond its bounds.
#include <cstdint>
#include <vector>

#include "quarn/core/tile_format.hpp"
#include "quarn/core/zstd_frame.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Odd first byte: the bytes are the decompressed record, so the fuzzer
  // explores the record parser rather than the zstd frame.
  std::vector<std::uint8_t> framed;
  std::span<const std::uint8_t> in(data, size);
  if (size > 0 && (data[0] & 1)) {
    framed = quarn::core::zstd_compress(in.subspan(1), 1).value_or({});
    in = framed;
  }
  if (auto h = quarn::core::parse_height_tile(in); h && h->samples.size() != quarn::core::kTileSamples) __builtin_trap();
  if (auto b = quarn::core::parse_biome_tile(in); b && b->classes.size() != quarn::core::kTileSamples) __builtin_trap();
  return 0;
}
