#pragma once
// First-fit sub-allocation of one memory block, with neighbours merged on free.

#include <cstdint>
#include <map>
#include <optional>

namespace quarn::engine::render {

class RangeAllocator {
 public:
  explicit RangeAllocator(std::uint64_t size) : size_(size) { free_[0] = size; }
  // Offset of `size` bytes aligned to `alignment` (a power of two), if it fits.
  std::optional<std::uint64_t> allocate(std::uint64_t size, std::uint64_t alignment);
  // Returns a range given by allocate(); `size` must be the size asked for.
  void free(std::uint64_t offset, std::uint64_t size);
  std::uint64_t free_bytes() const;
  bool empty() const { return free_.size() == 1 && free_.begin()->second == size_; }

 private:
  std::uint64_t size_;
  std::map<std::uint64_t, std::uint64_t> free_;  // offset -> length
};

}  // namespace quarn::engine::render
