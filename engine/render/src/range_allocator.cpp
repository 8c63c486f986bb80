/*
 * Keeps the free ranges in a map sorted by offset: allocate() cuts from the first that fits,
 * free() puts ranges back and joins neighbours.
 */
#include "range_allocator.hpp"

#include <cassert>
#include <iterator>

namespace quarn::engine::render {

std::optional<std::uint64_t> RangeAllocator::allocate(std::uint64_t size, std::uint64_t alignment) {
  assert(alignment != 0 && (alignment & (alignment - 1)) == 0 && "alignment must be a power of two");
  // free() makes the same change, so an empty request still gets its own offset.
  if (size == 0) size = 1;
  for (auto it = free_.begin(); it != free_.end(); ++it) {
    std::uint64_t start = it->first;
    std::uint64_t end = start + it->second;
    std::uint64_t aligned = (start + alignment - 1) & ~(alignment - 1);
    if (aligned + size > end) continue;
    // From free bytes 10 to 100, 16 bytes aligned to 16 take 16 to 32, leaving 10 to 16 and 32 to
    // 100.
    free_.erase(it);
    if (aligned > start) free_[start] = aligned - start;
    if (aligned + size < end) free_[aligned + size] = end - (aligned + size);
    return aligned;
  }
  return std::nullopt;
}

void RangeAllocator::free(std::uint64_t offset, std::uint64_t size) {
  if (size == 0) size = 1;
  assert(offset + size <= size_ && "range outside the block");
  auto it = free_.emplace(offset, size).first;
  // The following range is absorbed first, so the preceding one then takes in the joined length.
  auto next = std::next(it);
  if (next != free_.end() && it->first + it->second == next->first) {
    it->second += next->second;
    free_.erase(next);
  }
  if (it != free_.begin()) {
    auto prev = std::prev(it);
    if (prev->first + prev->second == it->first) {
      prev->second += it->second;
      free_.erase(it);
    }
  }
}

std::uint64_t RangeAllocator::free_bytes() const {
  std::uint64_t total = 0;
  for (const auto& [o, s] : free_) total += s;
  return total;
}

}  // namespace quarn::engine::render
