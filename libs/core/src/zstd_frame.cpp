#include "quarn/core/zstd_frame.hpp"

#include <zstd.h>

#include <algorithm>
#include <memory>

namespace quarn::core {

Result<std::vector<std::uint8_t>> zstd_compress(std::span<const std::uint8_t> data, int level) {
  std::vector<std::uint8_t> out(ZSTD_compressBound(data.size()));
  const std::size_t n = ZSTD_compress(out.data(), out.size(), data.data(), data.size(), level);
  if (ZSTD_isError(n)) return Error::format("zstd: {}", ZSTD_getErrorName(n));
  out.resize(n);
  return out;
}

Result<std::vector<std::uint8_t>> zstd_decompress(std::span<const std::uint8_t> data, std::size_t max_size) {
  // One context per thread, reset for every call: tiles are decoded by the
  // thousand, and a context costs an allocation of about 100 KiB.
  thread_local std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> ctx(ZSTD_createDCtx(), &ZSTD_freeDCtx);
  if (!ctx || ZSTD_isError(ZSTD_DCtx_reset(ctx.get(), ZSTD_reset_session_only))) return Error("zstd: contesto non creato");
  if (data.empty()) return Error("zstd: dati vuoti");
  // Start from the declared size when it is plausible; grow otherwise.
  std::vector<std::uint8_t> out;
  const unsigned long long declared = ZSTD_getFrameContentSize(data.data(), data.size());
  std::size_t cap = 64 * 1024;
  if (declared != ZSTD_CONTENTSIZE_UNKNOWN && declared != ZSTD_CONTENTSIZE_ERROR) {
    if (declared > max_size) return Error::format("zstd: contenuto di {} byte oltre il limite di {}", declared, max_size);
    cap = static_cast<std::size_t>(declared);
  }
  // One byte beyond the limit lets an oversized output show itself.
  const std::size_t ceiling = max_size + 1;
  out.resize(std::min(std::max<std::size_t>(cap, 1), ceiling));
  ZSTD_inBuffer in{data.data(), data.size(), 0};
  std::size_t produced = 0;
  for (;;) {
    if (produced > max_size) return Error::format("zstd: contenuto oltre il limite di {} byte", max_size);
    if (produced == out.size()) out.resize(std::min(ceiling, out.size() * 2));
    ZSTD_outBuffer ob{out.data(), out.size(), produced};
    const std::size_t ret = ZSTD_decompressStream(ctx.get(), &ob, &in);
    if (ZSTD_isError(ret)) return Error::format("zstd: {}", ZSTD_getErrorName(ret));
    produced = ob.pos;
    if (produced > max_size) return Error::format("zstd: contenuto oltre il limite di {} byte", max_size);
    if (in.pos == in.size) {
      if (ret == 0) break;                                    // last frame complete
      if (ob.pos < ob.size) return Error("zstd: frame troncato");  // wants input that is not there
    }
  }
  out.resize(produced);
  return out;
}

}  // namespace quarn::core
