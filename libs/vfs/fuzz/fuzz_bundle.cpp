// Bundle files from arbitrary bytes. First byte even: the bytes are an index
// body, which must decode or be refused, and re-encode to the same records.
// Odd: the rest is a whole bundle file (held in memory), which must open or be
// refused, with every entry then read or refused within its declared bounds.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "quarn/vfs/bundle.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quarn::vfs;
  if (size == 0) return 0;
  std::span<const std::uint8_t> rest(data + 1, size - 1);
  if ((data[0] & 1) == 0) {
    auto records = decode_bundle_index(rest);
    if (records) {
      auto again = decode_bundle_index(encode_bundle_index(*records));
      if (!again || *again != *records) __builtin_trap();
    }
    return 0;
  }
  const int fd = ::memfd_create("bundle", 0);
  if (fd < 0) return 0;
  if (::write(fd, rest.data(), rest.size()) == static_cast<ssize_t>(rest.size())) {
    const BundleKey key{};
    auto bundle = open_bundle("/proc/self/fd/" + std::to_string(fd), (data[0] & 2) ? std::optional(key) : std::nullopt);
    if (bundle) {
      for (const auto& [k, e] : bundle->entries()) {
        auto bytes = bundle_read_entry(*bundle, k);
        if (bytes && bytes->size() != e.file_len) __builtin_trap();
      }
      for (const auto& [d, children] : bundle->dirs()) {
        if (!bundle_list_dir(*bundle, d)) __builtin_trap();
      }
    }
  }
  ::close(fd);
  return 0;
}
