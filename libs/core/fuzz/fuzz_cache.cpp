// Cache files from arbitrary bytes: a payload comes back only with the
// header's key and exactly the header's length, never beyond the size cap.
#include <cstdint>
#include <cstring>

#include "quarn/core/disk_cache.hpp"
#include "quarn/core/log.hpp"

// Damaged entries are logged; a fuzzer makes little else.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  quarn::core::log("quarn_core")->set_level(spdlog::level::off);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> in(data, size);
  std::uint64_t a = 0, b = 0;
  if (size >= 28) {
    std::memcpy(&a, data + 12, 8);
    std::memcpy(&b, data + 20, 8);
  }
  if (auto p = quarn::core::cache_payload_from_file(in, "fuzz", a, b, quarn::core::kCacheMaxPayload)) {
    std::uint64_t length = 0;
    std::memcpy(&length, data + 28, 8);
    if (p->size() != length || length > quarn::core::kCacheMaxPayload) __builtin_trap();
  }
  return 0;
}
