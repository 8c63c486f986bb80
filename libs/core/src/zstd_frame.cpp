#include "quarn/core/zstd_frame.hpp"

#include <zstd.h>

#include <algorithm>
#include <cstdint>
#include <memory>

namespace quarn::core {

Result<std::vector<std::uint8_t>> zstd_compress(std::span<const std::uint8_t> data, int level) {
  std::vector<std::uint8_t> out(ZSTD_compressBound(data.size()));
  const std::size_t n = ZSTD_compress(out.data(), out.size(), data.data(), data.size(), level);
  if (ZSTD_isError(n)) return Error::format("zstd: {}", ZSTD_getErrorName(n));
  out.resize(n);
  return out;
}

Result<std::vector<std::uint8_t>> zstd_decompress(std::span<const std::uint8_t> data, std::size_t max_size,
                                                  bool* exceeded) {
  // One context per thread, reset for every call: tiles and bundle entries are
  // decoded by the thousand from many threads, and a context costs an
  // allocation of about 100 KiB.
  thread_local std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> ctx(ZSTD_createDCtx(), &ZSTD_freeDCtx);
  if (exceeded) *exceeded = false;
  if (!ctx || ZSTD_isError(ZSTD_DCtx_reset(ctx.get(), ZSTD_reset_session_only))) return Error("zstd: contesto non creato");
  if (data.empty()) return Error("zstd: dati vuoti");
  const auto too_long = [&] {
    if (exceeded) *exceeded = true;
    return Error::format("zstd: contenuto oltre il limite di {} byte", max_size);
  };
  // The first buffer: the declared size when the frame gives one, but never
  // more than a plausible expansion of the input; then doubling as output comes.
  const unsigned long long declared = ZSTD_getFrameContentSize(data.data(), data.size());
  if (declared != ZSTD_CONTENTSIZE_UNKNOWN && declared != ZSTD_CONTENTSIZE_ERROR && declared > max_size) return too_long();
  const std::size_t plausible = std::max<std::size_t>(64 * 1024, data.size() > SIZE_MAX / 64 ? SIZE_MAX : 64 * data.size());
  std::size_t first = plausible;
  if (declared != ZSTD_CONTENTSIZE_UNKNOWN && declared != ZSTD_CONTENTSIZE_ERROR) {
    first = std::min<std::size_t>(static_cast<std::size_t>(declared), plausible);
  }
  // One byte beyond the limit lets an oversized output show itself.
  const std::size_t ceiling = max_size == SIZE_MAX ? SIZE_MAX : max_size + 1;
  std::vector<std::uint8_t> out(std::min(std::max<std::size_t>(first, 1), ceiling));
  ZSTD_inBuffer in{data.data(), data.size(), 0};
  std::size_t produced = 0;
  for (;;) {
    if (produced == out.size()) out.resize(out.size() > ceiling / 2 ? ceiling : out.size() * 2);
    ZSTD_outBuffer ob{out.data(), out.size(), produced};
    const std::size_t ret = ZSTD_decompressStream(ctx.get(), &ob, &in);
    if (ZSTD_isError(ret)) return Error::format("zstd: {}", ZSTD_getErrorName(ret));
    produced = ob.pos;
    if (produced > max_size) return too_long();
    if (in.pos == in.size) {
      if (ret == 0) break;                                    // last frame complete
      if (ob.pos < ob.size) return Error("zstd: frame troncato");  // wants input that is not there
    }
  }
  out.resize(produced);
  return out;
}

}  // namespace quarn::core
