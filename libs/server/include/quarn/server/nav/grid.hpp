#pragma once
// Grids of the cube sphere used by navigation, and the per-face bitmaps that
// hold them. Cell (i, j) of an N x N face grid is bit j*N + i, 64-bit words,
// least significant bit first. Plain data: no locking here.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "quarn/core/zeroed_words.hpp"

namespace quarn::server::nav {

inline constexpr std::uint32_t kFineN = 16384;  // walkability, trees
inline constexpr std::uint32_t kRiverNearN = 2048;
inline constexpr std::uint32_t kMediumN = 1024;    // path corridors
inline constexpr std::uint32_t kPointGridN = 626;  // vein points
inline constexpr std::uint32_t kCoarseN = 512;
inline constexpr int kFaces = 6;
inline constexpr std::size_t kFineFaceWords = std::size_t{kFineN} * kFineN / 64;        // 4,194,304
inline constexpr std::size_t kCoarseFaceWords = std::size_t{kCoarseN} * kCoarseN / 64;  // 4096
inline constexpr std::size_t kFineBitmapBytes = kFineFaceWords * 8 * kFaces;            // 201,326,592
// Width of one fine cell at a face centre, in planet units.
inline constexpr double kFineCellUnits = 1.2216239499524275;
inline constexpr double kPlanetUnits = 12742.0;
inline constexpr double kHalfPi = 1.5707963267948966;
inline constexpr double kPi = 3.141592653589793;

// One cell of a face grid of N cells per edge; which N is the caller's knowledge.
struct GridCell {
  std::uint32_t i = 0;
  std::uint32_t j = 0;
  std::uint8_t face = 0;
  bool operator==(const GridCell&) const = default;
};

inline constexpr std::uint64_t pack_cell(const GridCell& c) {
  return (std::uint64_t{c.face} << 48) | (std::uint64_t{c.i} << 24) | std::uint64_t{c.j};
}
inline constexpr GridCell unpack_cell(std::uint64_t id) {
  return {static_cast<std::uint32_t>((id >> 24) & 0xFFFFFF), static_cast<std::uint32_t>(id & 0xFFFFFF),
          static_cast<std::uint8_t>((id >> 48) & 0xFF)};
}

inline bool test_bit(std::span<const std::uint64_t> words, std::uint32_t n, std::uint32_t i, std::uint32_t j) {
  const std::size_t b = std::size_t{j} * n + i;
  return (words[b >> 6] >> (b & 63)) & 1u;
}
inline void set_bit(std::span<std::uint64_t> words, std::uint32_t n, std::uint32_t i, std::uint32_t j) {
  const std::size_t b = std::size_t{j} * n + i;
  words[b >> 6] |= std::uint64_t{1} << (b & 63);
}
std::uint64_t count_set_bits(std::span<const std::uint64_t> words);

// Static fine walkability, 16384 cells per face edge; a set bit is not walkable
// (water, river, vein). The six faces lie one after another in one block, so
// that the whole bitmap is also its own little-endian cache payload.
class FineBitmap {
 public:
  static FineBitmap zeroed();
  std::span<std::uint64_t> face(int f) { return all_.words().subspan(f * kFineFaceWords, kFineFaceWords); }
  std::span<const std::uint64_t> face(int f) const { return all_.words().subspan(f * kFineFaceWords, kFineFaceWords); }
  std::span<std::uint64_t> words() { return all_.words(); }
  std::span<const std::uint64_t> words() const { return all_.words(); }
  // The cache payload: the six faces' words in order, little-endian, in place.
  std::span<const std::uint8_t> bytes() const { return all_.bytes(); }
  // Fills the payload from byte `at` on, for a loader that reads it in pieces.
  void write_bytes(std::size_t at, std::span<const std::uint8_t> chunk) { all_.write_skipping_zero_pages(at, chunk); }
  bool blocked(const GridCell& c) const { return test_bit(face(c.face), kFineN, c.i, c.j); }

 private:
  core::ZeroedWords all_;
};

// Coarse walkability, 512 cells per face edge; a set bit IS walkable.
struct CoarseGrid {
  std::array<std::vector<std::uint64_t>, kFaces> faces;
  // Per cell (face * 512^2 + j * 512 + i), the connected region of the
  // walkable cells it belongs to, as the coarse search moves; empty when not
  // derived (every two cells then count as connected).
  std::vector<std::uint32_t> region;
  bool walkable(const GridCell& c) const { return test_bit(faces[c.face], kCoarseN, c.i, c.j); }
  bool connected(const GridCell& a, const GridCell& b) const {
    auto index = [](const GridCell& c) { return std::size_t{c.face} * kCoarseN * kCoarseN + std::size_t{c.j} * kCoarseN + c.i; };
    return region.empty() || region[index(a)] == region[index(b)];
  }
};

}  // namespace quarn::server::nav
