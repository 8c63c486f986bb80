#pragma once
// 64-bit words whose memory comes zeroed from the system: pages that are never
// written cost nothing, which matters for the planet-wide bitmaps (32 MiB per
// cube face) that are mostly empty. Move-only; an allocation failure throws
// std::bad_alloc.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace quarn::core {

class ZeroedWords {
 public:
  ZeroedWords() = default;
  explicit ZeroedWords(std::size_t words);
  ZeroedWords(ZeroedWords&&) noexcept = default;
  ZeroedWords& operator=(ZeroedWords&&) noexcept = default;

  std::span<std::uint64_t> words() { return {data_.get(), size_}; }
  std::span<const std::uint64_t> words() const { return {data_.get(), size_}; }
  // The words as their little-endian bytes (the layout of every cache payload made of words).
  std::span<const std::uint8_t> bytes() const;
  // Copies `chunk` to byte offset `at` of words that are still zero there,
  // leaving all-zero pages untouched (and so unbacked). The chunk must fit.
  void write_skipping_zero_pages(std::size_t at, std::span<const std::uint8_t> chunk);

 private:
  struct Free {
    void operator()(std::uint64_t* p) const;
  };
  std::unique_ptr<std::uint64_t[], Free> data_;
  std::size_t size_ = 0;
};

}  // namespace quarn::core
