#include "quarn/server/nav/grid.hpp"

#include <bit>
#include <cstdio>
#include <cstdlib>

namespace quarn::server::nav {

std::uint64_t count_set_bits(std::span<const std::uint64_t> words) {
  std::uint64_t total = 0;
  for (const std::uint64_t w : words) total += static_cast<std::uint64_t>(std::popcount(w));
  return total;
}

ZeroedWords::ZeroedWords(std::size_t words) : size_(words) {
  if (words == 0) return;
  // calloc hands large blocks straight from fresh zero pages, so unwritten
  // pages stay unbacked.
  auto* p = static_cast<std::uint64_t*>(std::calloc(words, sizeof(std::uint64_t)));
  if (p == nullptr) {
    std::fprintf(stderr, "nav: allocazione bitmap fallita (%zu parole)\n", words);
    std::abort();
  }
  data_.reset(p);
}

void ZeroedWords::Free::operator()(std::uint64_t* p) const { std::free(p); }

FineBitmap FineBitmap::zeroed() {
  FineBitmap b;
  b.all_ = ZeroedWords(kFineFaceWords * kFaces);
  return b;
}

}  // namespace quarn::server::nav
