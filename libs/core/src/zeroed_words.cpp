/*
 * Holds a block of zero-initialised 64-bit words and lets bytes be copied in without touching
 * pages that would only receive zeros. The saving relies on calloc's block being untouched so far:
 * a skipped piece is never written, so its destination must still be zero.
 */
#include "quarn/core/zeroed_words.hpp"

#include <bit>
#include <cstdlib>
#include <cstring>
#include <new>

namespace quarn::core {
namespace {

constexpr std::size_t kPage = 4096;

// n may be at most kPage, the length of the comparison array.
bool all_zero(const std::uint8_t* p, std::size_t n) {
  static const std::uint8_t zeros[kPage] = {};
  return std::memcmp(p, zeros, n) == 0;
}

}  // namespace

ZeroedWords::ZeroedWords(std::size_t words) : size_(words) {
  if (words == 0) return;
  // calloc hands large blocks straight from fresh zero pages, so unwritten
  // pages stay unbacked.
  auto* p = static_cast<std::uint64_t*>(std::calloc(words, sizeof(std::uint64_t)));
  if (p == nullptr) throw std::bad_alloc();
  data_.reset(p);
}

// Memory from calloc must go back through free, not delete.
void ZeroedWords::Free::operator()(std::uint64_t* p) const { std::free(p); }

std::span<const std::uint8_t> ZeroedWords::bytes() const {
  static_assert(std::endian::native == std::endian::little, "payloads are the words' little-endian bytes");
  return {reinterpret_cast<const std::uint8_t*>(data_.get()), size_ * sizeof(std::uint64_t)};
}

void ZeroedWords::write_skipping_zero_pages(std::size_t at, std::span<const std::uint8_t> chunk) {
  auto* dst = reinterpret_cast<std::uint8_t*>(data_.get());
  std::size_t done = 0;
  while (done < chunk.size()) {
    // Up to the next page boundary of the destination.
    const std::size_t pos = at + done;
    // With at = 4000 and 5000 bytes, the pieces are 96, 4096 and 808 bytes.
    const std::size_t take = std::min(chunk.size() - done, kPage - pos % kPage);
    if (!all_zero(chunk.data() + done, take)) std::memcpy(dst + pos, chunk.data() + done, take);
    done += take;
  }
}

}  // namespace quarn::core
