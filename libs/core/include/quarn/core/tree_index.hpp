#pragma once
// One bit per fine cell of the planet (16384 x 16384 per face): whether a tree
// stands there. Bit of cell (i, j) is bit (i & 63) of word j * 256 + (i >> 6)
// of its face. Packed for the disk cache as the six faces' words in order,
// little-endian, 201326592 bytes. Read-only once built: any number of threads
// may search it at once.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <unordered_set>
#include <vector>

#include "quarn/core/cube.hpp"
#include "quarn/core/zeroed_words.hpp"

namespace quarn::core {

inline constexpr std::size_t kTreeFaceWords = 0x400000;
inline constexpr std::size_t kTreeIndexBytes = 6 * kTreeFaceWords * 8;

// Move-only; pages of faces without trees take no memory.
class TreeIndex {
 public:
  // All six faces, every bit clear.
  TreeIndex();

  bool has_tree(std::uint8_t face, std::uint32_t i, std::uint32_t j) const {
    return (face_words(face)[word_of(i, j)] >> (i & 63)) & 1u;
  }
  void set_tree(std::uint8_t face, std::uint32_t i, std::uint32_t j, bool tree) {
    std::uint64_t& w = face_words(face)[word_of(i, j)];
    const std::uint64_t bit = std::uint64_t{1} << (i & 63);
    w = tree ? (w | bit) : (w & ~bit);
  }
  std::span<const std::uint64_t> face_words(std::uint8_t face) const {
    return words_.words().subspan(face * kTreeFaceWords, kTreeFaceWords);
  }
  std::span<std::uint64_t> face_words(std::uint8_t face) {
    return words_.words().subspan(face * kTreeFaceWords, kTreeFaceWords);
  }
  // The packed blob (the six faces' words in order, little-endian) in place.
  std::span<const std::uint8_t> bytes() const { return words_.bytes(); }
  // Fills the blob from byte `at` on, for a loader that reads it in pieces.
  void write_bytes(std::size_t at, std::span<const std::uint8_t> chunk) { words_.write_skipping_zero_pages(at, chunk); }

  static std::size_t word_of(std::uint32_t i, std::uint32_t j) {
    return static_cast<std::size_t>(j & 16383) * 256 + ((i & 16383) >> 6);
  }

 private:
  ZeroedWords words_;
};

struct TreeHit {
  CellId cell = 0;
  Vec3d dir;
};

std::vector<std::uint8_t> tree_index_to_bytes(const TreeIndex& index);
// nullopt unless the blob is exactly kTreeIndexBytes long.
std::optional<TreeIndex> tree_index_from_bytes(std::span<const std::uint8_t> bytes);
std::uint64_t tree_index_count(const TreeIndex& index);

// Trees whose cell centre lies within `radius` metres of `centre`, nearest
// first (ties in scan order), leaving out the cells in `excluded`.
std::vector<TreeHit> trees_within_radius(const TreeIndex& index, const Vec3d& centre,
                                         const std::unordered_set<CellId>& excluded, double radius);

}  // namespace quarn::core
