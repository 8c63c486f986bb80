/*
 * Looks crop kinds up by exact name, falling back to entry 0, and hashes integers; scatter_hash
 * keeps the top 53 bits of splitmix64, which a double holds exactly.
 */
#include "world/scatter/crop_kinds.hpp"

namespace quarn::plugins::scatter {

const CropKind& crop_kind(std::string_view name) {
  for (const CropKind& k : kCropKinds) {
    if (k.name == name) return k;
  }
  return kCropKinds[0];
}

std::uint64_t splitmix64(std::uint64_t x) {
  std::uint64_t z = x + 0x9e3779b97f4a7c15ull;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

double scatter_hash(std::uint64_t x) { return static_cast<double>(splitmix64(x) >> 11) * 0x1.0p-53; }

}  // namespace quarn::plugins::scatter
