/*
 * Splits files into content-defined chunks and names data by its BLAKE3 hash. chunk_file moves a
 * buffer over the file, lets fastcdc_cut choose each cut from the bytes alone, and hands the chunk
 * with its offset to the sink. Cuts depend on a fixed table derived from MD5. Changing the table,
 * the masks or the limits moves the cuts, and chunks then no longer match the names in existing
 * recipes.
 */
#include "quarn/update/chunk.hpp"

#include <fcntl.h>
#include <nettle/md5.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "quarn/core/blake3.hpp"

namespace quarn::update {
namespace {

constexpr std::size_t kReadBlock = 8 * 1024 * 1024;
// Hashing reads in blocks that stay in the core's cache between the copy out of
// the page cache and the hash: with 8 MiB blocks every byte went to memory and
// back once more, a third more time than hashing a mapped file.
constexpr std::size_t kHashBlock = 1024 * 1024;

struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Reads up to out.size() bytes, fewer only at the end of the file.
core::Result<std::size_t> read_full(int fd, std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::read(fd, out.data() + done, out.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return core::Error(std::strerror(errno));
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

// Entry i is the first eight bytes, read as big-endian, of the MD5 digest of 64 bytes that all
// equal i.
std::array<std::uint64_t, 256> make_gear() {
  std::array<std::uint64_t, 256> gear{};
  for (std::size_t i = 0; i < gear.size(); ++i) {
    std::uint8_t block[64];
    std::memset(block, static_cast<int>(i), sizeof block);
    md5_ctx ctx;
    md5_init(&ctx);
    md5_update(&ctx, sizeof block, block);
    std::uint8_t digest[MD5_DIGEST_SIZE];
    md5_digest(&ctx, sizeof digest, digest);
    std::uint64_t v = 0;
    for (int b = 0; b < 8; ++b) v = v << 8 | digest[b];
    gear[i] = v;
  }
  return gear;
}

// gear_ls is computed from gear, so gear has to stay declared first: members are initialised in
// declaration order.
struct GearTables {
  std::array<std::uint64_t, 256> gear = make_gear();
  std::array<std::uint64_t, 256> gear_ls = [this] {
    std::array<std::uint64_t, 256> ls{};
    for (std::size_t i = 0; i < ls.size(); ++i) ls[i] = gear[i] << 1;
    return ls;
  }();
};

const GearTables& tables() {
  static const GearTables t;
  return t;
}

}  // namespace

std::string blake3_hex(std::span<const std::uint8_t> bytes) { return core::to_hex(core::blake3(bytes)); }

bool is_blake3_hex(std::string_view s) {
  return s.size() == 64 && std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

core::Result<std::string> hash_file_blake3(const std::filesystem::path& path) {
  Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (f.fd < 0) return core::Error::format("{}: {}", path.string(), std::strerror(errno));
  std::vector<std::uint8_t> buf(kHashBlock);
  core::Blake3 hasher;
  for (;;) {
    auto n = read_full(f.fd, buf);
    if (!n) return std::move(n).error();
    if (*n == 0) break;
    hasher.update(std::span<const std::uint8_t>(buf.data(), *n));
  }
  return core::to_hex(hasher.finalize());
}

const std::array<std::uint64_t, 256>& fastcdc_gear() { return tables().gear; }

// Handles two bytes per step. Shifting h by two and adding the doubled entry gives the one-byte
// hash times two, so the first test uses doubled masks, in which bit 63 of a mask would be lost.
// The first p.min bytes are skipped: with min 2048, i starts at 1024 and a at 2048. A min of at
// least 2 keeps cuts from being empty, which chunk_file needs to advance.
Cut fastcdc_cut(std::span<const std::uint8_t> w, const FastCdcParams& p) {
  const std::size_t n = w.size();
  if (n <= p.min) return {n, 0};
  const std::size_t limit = std::min(n, p.max);
  const std::size_t centre = n < p.avg ? n : p.avg;
  const auto& gear = tables().gear;
  const auto& gear_ls = tables().gear_ls;
  const std::uint64_t mask_s_ls = p.mask_s << 1;
  const std::uint64_t mask_l_ls = p.mask_l << 1;
  std::uint64_t h = 0;
  std::size_t i = p.min / 2;
  for (; i < centre / 2; ++i) {
    const std::size_t a = 2 * i;
    h = (h << 2) + gear_ls[w[a]];
    if ((h & mask_s_ls) == 0) return {a, h};
    h += gear[w[a + 1]];
    if ((h & p.mask_s) == 0) return {a + 1, h};
  }
  // When the window is no longer than p.avg, i has already reached limit / 2 and this loop does
  // not run.
  for (; i < limit / 2; ++i) {
    const std::size_t a = 2 * i;
    h = (h << 2) + gear_ls[w[a]];
    if ((h & mask_l_ls) == 0) return {a, h};
    h += gear[w[a + 1]];
    if ((h & p.mask_l) == 0) return {a + 1, h};
  }
  return {limit, h};
}

core::Status chunk_file(const std::filesystem::path& path, const FastCdcParams& params, const ChunkSink& on_chunk) {
  Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (f.fd < 0) return core::Error::format("{}: {}", path.string(), std::strerror(errno));
  std::vector<std::uint8_t> buf(std::max(kReadBlock, params.max));
  std::size_t begin = 0;
  std::size_t end = 0;
  bool eof = false;
  std::uint64_t offset = 0;
  for (;;) {
    // Keep at least one maximal window ahead while the file lasts.
    if (!eof && end - begin < params.max) {
      std::memmove(buf.data(), buf.data() + begin, end - begin);
      end -= begin;
      begin = 0;
      auto got = read_full(f.fd, std::span(buf).subspan(end));
      if (!got) return std::move(got).error();
      end += *got;
      // read_full stops short only at the end of the file, so a buffer that is not full marks it.
      // A file that ends exactly with the buffer is noticed at the next refill, which reads 0
      // bytes. Until then windows keep their full max length, so cuts do not depend on where the
      // buffer ends.
      eof = end < buf.size();
    }
    if (begin == end) return core::ok();
    const auto window = std::span<const std::uint8_t>(buf).subspan(begin, std::min(end - begin, params.max));
    const Cut c = fastcdc_cut(window, params);
    // The span points into buf, which the next refill overwrites, so the sink has to copy what it
    // wants to keep.
    on_chunk(offset, window.first(c.len));
    begin += c.len;
    offset += c.len;
  }
}

}  // namespace quarn::update
