/*
 * Keeps zstd-compressed payloads on disk, one file per name and key pair (a, b), behind a header
 * that repeats the key and gives the payload length. cache_store writes header and frame through
 * an atomic file and then prunes old entries. The loading functions differ in where bytes come
 * from and where they go, but share load_payload, which checks the header, decompresses in pieces
 * and counts the output. A failed load is a miss the caller answers by rebuilding. Environment
 * variables choose the directory and can switch caching off; they are read again on each call.
 */
#include "quarn/core/disk_cache.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "quarn/core/asset_source.hpp"
#include "quarn/core/env.hpp"
#include "quarn/core/file_io.hpp"
#include "quarn/core/hash.hpp"
#include "quarn/core/log.hpp"
#include "utf8.hpp"

namespace quarn::core {
namespace fs = std::filesystem;

namespace {

// Starts each entry; load_payload compares all eight bytes before it reads any other field.
constexpr std::uint8_t kMagic[8] = {'Q', 'U', 'A', 'R', 'N', 'C', 'H', 0x01};

// A value that isn't valid UTF-8 is treated as if the variable were unset.
std::optional<std::string> utf8_env(const char* name) {
  auto v = env_string(name);
  if (!v || !is_valid_utf8(*v)) return std::nullopt;
  return v;
}

// Low byte first whatever the host's byte order, so get_le reads it back on any machine: 0x0102 in
// 4 bytes is stored as 02 01 00 00.
void put_le(std::vector<std::uint8_t>& out, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

std::uint64_t get_le(const std::uint8_t* p, int bytes) {
  std::uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v |= static_cast<std::uint64_t>(p[i]) << (8 * i);
  return v;
}

// Removes the entries with the oldest modification time until kCacheMaxFiles remain. The limit
// covers the whole directory, whatever the entries' names, and files without the .qcache extension
// are neither counted nor touched.
void prune(const fs::path& dir) {
  struct Entry {
    std::int64_t sec;
    std::int64_t nsec;
    fs::path path;
  };
  std::vector<Entry> entries;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& p = it->path();
    if (p.extension() != ".qcache" || p.stem().empty()) continue;
    struct stat st {};
    // An entry that can't be examined, for instance because another process has just removed it,
    // is left out of the count.
    if (::stat(p.c_str(), &st) != 0) continue;
    entries.push_back({st.st_mtim.tv_sec, st.st_mtim.tv_nsec, p});
  }
  if (entries.size() <= kCacheMaxFiles) return;
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return a.sec != b.sec ? a.sec < b.sec : a.nsec < b.nsec;
  });
  // Written as a sum so that nothing unsigned is subtracted. With a limit of 100 and 103 entries,
  // i takes 0, 1 and 2. A failed removal is ignored and the rest still go.
  for (std::size_t i = 0; i + kCacheMaxFiles < entries.size(); ++i) fs::remove(entries[i].path, ec);
}

}  // namespace

// The first usable setting wins: QUARN_CACHE_DIR, then XDG_CACHE_HOME, which must be absolute,
// then HOME. The last resort is relative to the working directory.
fs::path cache_dir() {
  if (auto v = utf8_env("QUARN_CACHE_DIR"); v && !v->empty()) return fs::path(*v);
  if (auto xdg = env_string("XDG_CACHE_HOME"); xdg && !xdg->empty() && fs::path(*xdg).is_absolute()) {
    return fs::path(*xdg) / "quarn-game";
  }
  if (auto home = env_string("HOME"); home && !home->empty()) return fs::path(*home) / ".cache" / "quarn-game";
  return fs::path("cache");
}

// An empty value or "0" leaves the cache on; any other valid text turns it off.
bool cache_enabled() {
  auto v = utf8_env("QUARN_NO_CACHE");
  return !v || v->empty() || *v == "0";
}

// Unlike QUARN_NO_CACHE, this variable counts as soon as it is set, even to an empty string or
// "0".
void cache_debug_log(std::string_view message) {
  if (utf8_env("QUARN_CACHE_DEBUG")) tagged("cache", "{}", message);
}

// The key is part of the file name, so a changed key leads to a new file and the old one stays
// until prune takes it. Mixing a before b makes their order matter. Should two keys share a
// digest, the header check in load_payload tells them apart.
fs::path cache_file_name(const fs::path& dir, std::string_view name, std::uint64_t a, std::uint64_t b) {
  const std::uint64_t digest = splitmix_next(splitmix_next(a ^ 0xE5490353016DD5D2ULL) ^ b);
  return dir / fmt::format("{}-{:016x}.qcache", name, digest);
}

namespace {

// Why a load gave nothing: absent files and other keys are ordinary misses,
// anything else is a damaged entry worth a warning.
enum class LoadOutcome { Loaded, Missing, OtherKey, Damaged };
// reason is filled for Damaged alone, where report puts it in the warning.
struct LoadResult {
  LoadOutcome outcome;
  std::string reason;
};

// Reads up to buf.size() bytes; 0 at the end, nullopt on a read error.
using CacheSource = std::function<std::optional<std::size_t>(std::span<std::uint8_t>)>;

// A source may return less than asked, so this loops; a result below buf.size() means the data
// ended early.
std::optional<std::size_t> read_fully(const CacheSource& source, std::span<std::uint8_t> buf) {
  std::size_t got = 0;
  while (got < buf.size()) {
    const auto n = source(buf.subspan(got));
    if (!n) return std::nullopt;
    if (*n == 0) break;
    got += *n;
  }
  return got;
}

LoadResult damaged(std::string reason) { return {LoadOutcome::Damaged, std::move(reason)}; }

// Pieces reach the sink while the frame is still being decoded, so a failure may come after some
// were delivered. Whatever the sink has received counts only once the outcome is Loaded.
LoadResult load_payload(const CacheSource& source, std::string_view name, std::uint64_t a, std::uint64_t b,
                        std::uint64_t max_length, const CacheSink& sink) {
  std::uint8_t h[kCacheHeaderSize];
  const auto got = read_fully(source, h);
  if (!got) return damaged("lettura non riuscita");
  if (*got < kCacheHeaderSize || !std::equal(kMagic, kMagic + 8, h)) return damaged("intestazione non valida");
  // Header layout: magic at 0, format number (1) at 8, a at 12, b at 20, payload length at 28, 36
  // bytes in all. Another format number is a quiet miss like another key; a change to the layout
  // or its number must be made in cache_store too.
  if (get_le(h + 8, 4) != 1 || get_le(h + 12, 8) != a || get_le(h + 20, 8) != b) {
    cache_debug_log(fmt::format("cache '{}': chiave diversa, rigenero", name));
    return {LoadOutcome::OtherKey, {}};
  }
  const std::uint64_t length = get_le(h + 28, 8);
  // The declared length is checked before it sizes a buffer or admits any output.
  const std::uint64_t bound = std::min(max_length, kCacheMaxPayload);
  if (length > bound) return damaged(fmt::format("dichiara {} byte, la voce ne contiene al massimo {}", length, bound));

  std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> ctx(ZSTD_createDCtx(), &ZSTD_freeDCtx);
  if (!ctx) return damaged("zstd: contesto non creato");
  std::vector<std::uint8_t> in(1u << 17);
  // At least one byte even for an empty payload, so the decoder has room to show output beyond the
  // declared length.
  std::vector<std::uint8_t> out(static_cast<std::size_t>(std::clamp<std::uint64_t>(length, 1, kCacheChunk)));
  std::uint64_t produced = 0;
  std::size_t last = 1;  // a frame is complete when ZSTD_decompressStream returns 0
  bool first = true;
  for (;;) {
    const auto n = source(in);
    if (!n) return damaged("lettura non riuscita");
    if (*n == 0) break;
    if (first) {
      // A frame that records its size must record the header's length.
      const unsigned long long declared = ZSTD_getFrameContentSize(in.data(), *n);
      // A frame that doesn't state its size, or whose header can't be read from this first piece,
      // goes on; the count at the end still has to match.
      if (declared != ZSTD_CONTENTSIZE_UNKNOWN && declared != ZSTD_CONTENTSIZE_ERROR && declared != length)
        return damaged(fmt::format("il frame dichiara {} byte invece di {}", declared, length));
      first = false;
    }
    ZSTD_inBuffer ib{in.data(), *n, 0};
    while (ib.pos < ib.size) {
      ZSTD_outBuffer ob{out.data(), out.size(), 0};
      last = ZSTD_decompressStream(ctx.get(), &ob, &ib);
      if (ZSTD_isError(last)) return damaged(fmt::format("zstd: {}", ZSTD_getErrorName(last)));
      produced += ob.pos;
      // Tested before the sink is called, so the sink never gets more than length bytes in total.
      if (produced > length) return damaged(fmt::format("più di {} byte", length));
      if (ob.pos > 0) sink({out.data(), ob.pos});
    }
  }
  // Output the decoder still holds once the input is used up.
  while (last != 0) {
    ZSTD_inBuffer ib{nullptr, 0, 0};
    ZSTD_outBuffer ob{out.data(), out.size(), 0};
    last = ZSTD_decompressStream(ctx.get(), &ob, &ib);
    if (ZSTD_isError(last)) return damaged(fmt::format("zstd: {}", ZSTD_getErrorName(last)));
    // No output without new input means the decoder is waiting for bytes that aren't there; last
    // stays nonzero and the frame is reported as truncated.
    if (ob.pos == 0) break;
    produced += ob.pos;
    if (produced > length) return damaged(fmt::format("più di {} byte", length));
    sink({out.data(), ob.pos});
  }
  // A file that ends after its header fails here, or, if it declares length 0, at the next test,
  // since even an empty payload is stored as a complete frame.
  if (first && length > 0) return damaged("dati mancanti");
  if (last != 0) return damaged("frame troncato");
  if (produced != length) return damaged(fmt::format("{} byte invece di {}", produced, length));
  return {LoadOutcome::Loaded, {}};
}

bool report(const LoadResult& r, std::string_view name) {
  if (r.outcome == LoadOutcome::Damaged) cache_report_damaged(name, r.reason);
  return r.outcome == LoadOutcome::Loaded;
}

// Collects a streamed payload whose length the header announced.
struct Collect {
  std::vector<std::uint8_t> bytes;
  // The sink holds a pointer to this object, so the Collect must stay in place for as long as the
  // sink is used.
  CacheSink sink() {
    return [this](std::span<const std::uint8_t> piece) { bytes.insert(bytes.end(), piece.begin(), piece.end()); };
  }
};

}  // namespace

void cache_report_damaged(std::string_view name, std::string_view reason) {
  log("quarn_core")->warn("cache '{}': voce danneggiata ({}), la ricostruisco", name, reason);
}

bool cache_load_stream(std::string_view name, std::uint64_t a, std::uint64_t b, std::uint64_t max_length,
                       const CacheSink& sink) {
  // b = 0 means there is no usable key; cache_store refuses it as well, and
  // atlas_cache_fingerprint returns 0 when it finds no atlas.
  if (!cache_enabled() || b == 0) return false;
  const fs::path path = cache_file_name(cache_dir(), name, a, b);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // An absent file is the ordinary miss and stays silent; other failures to open, such as
    // missing permission, are reported with a warning.
    if (errno == ENOENT) return false;
    return report(damaged(fmt::format("apertura di {}: {}", path.string(), std::strerror(errno))), name);
  }
  const auto read_fd = [fd](std::span<std::uint8_t> buf) -> std::optional<std::size_t> {
    for (;;) {
      const ssize_t n = ::read(fd, buf.data(), buf.size());
      if (n >= 0) return static_cast<std::size_t>(n);
      // A read interrupted by a signal is tried again instead of being taken for a failure.
      if (errno != EINTR) return std::nullopt;
    }
  };
  const LoadResult r = load_payload(read_fd, name, a, b, max_length, sink);
  ::close(fd);
  return report(r, name);
}

std::optional<std::vector<std::uint8_t>> cache_load(std::string_view name, std::uint64_t a, std::uint64_t b,
                                                    std::uint64_t max_length) {
  Collect c;
  if (!cache_load_stream(name, a, b, max_length, c.sink())) return std::nullopt;
  return std::move(c.bytes);
}

// Runs the checks of cache_load on an entry already held in memory. QUARN_NO_CACHE and a zero b
// have no effect here.
std::optional<std::vector<std::uint8_t>> cache_payload_from_file(std::span<const std::uint8_t> bytes, std::string_view name,
                                                                 std::uint64_t a, std::uint64_t b,
                                                                 std::uint64_t max_length) {
  std::size_t at = 0;
  // Captures at by reference, so the position carries on from the header read to the frame reads.
  // At the end n is 0, which load_payload takes as the end of the data.
  const auto read_span = [&](std::span<std::uint8_t> buf) -> std::optional<std::size_t> {
    const std::size_t n = std::min(buf.size(), bytes.size() - at);
    std::copy_n(bytes.data() + at, n, buf.data());
    at += n;
    return n;
  };
  Collect c;
  if (!report(load_payload(read_span, name, a, b, max_length, c.sink()), name)) return std::nullopt;
  return std::move(c.bytes);
}

// Storing is best effort: a failure is not returned to the caller, and a return before commit
// leaves any earlier entry in place.
void cache_store(std::string_view name, std::uint64_t a, std::uint64_t b, std::span<const std::uint8_t> payload) {
  if (!cache_enabled() || b == 0) return;
  const fs::path dir = cache_dir();
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) {
    cache_debug_log(fmt::format("cache '{}': cartella non creata ({})", name, ec.message()));
    return;
  }
  std::vector<std::uint8_t> header;
  header.insert(header.end(), kMagic, kMagic + 8);
  put_le(header, 1, 4);
  put_le(header, a, 8);
  put_le(header, b, 8);
  put_le(header, payload.size(), 8);

  std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> ctx(ZSTD_createCCtx(), &ZSTD_freeCCtx);
  // The pledged size makes zstd record the payload length in the frame, which load_payload
  // compares with the header.
  if (!ctx || ZSTD_isError(ZSTD_CCtx_setParameter(ctx.get(), ZSTD_c_compressionLevel, 1)) ||
      ZSTD_isError(ZSTD_CCtx_setPledgedSrcSize(ctx.get(), payload.size())))
    return;
  // Matches found in the payload itself rather than in a copy of the window
  // (ZSTD_c_stableInBuffer): the frame is then the one-shot compressor's,
  // byte for byte, as files written before streaming were. A library without
  // the parameter still writes a valid frame of the same payload.
  (void)ZSTD_CCtx_setParameter(ctx.get(), static_cast<ZSTD_cParameter>(ZSTD_c_experimentalParam9), 1);
  // A reader sees the old file or the new one, never a torn write.
  AtomicFileWriter file;
  if (!file.open(cache_file_name(dir, name, a, b)) || !file.write(header)) return;
  // The whole payload in one call, the output to the file in pieces.
  std::vector<std::uint8_t> out(ZSTD_CStreamOutSize());
  // With a stable input buffer zstd expects the same memory on every call, so ib is set up once
  // outside the loop and only its pos moves on.
  ZSTD_inBuffer ib{payload.data(), payload.size(), 0};
  for (;;) {
    ZSTD_outBuffer ob{out.data(), out.size(), 0};
    const std::size_t left = ZSTD_compressStream2(ctx.get(), &ob, &ib, ZSTD_e_end);
    if (ZSTD_isError(left)) return;
    if (ob.pos > 0 && !file.write({out.data(), ob.pos})) return;
    // With ZSTD_e_end, 0 means the frame is finished and fully flushed; a larger value means more
    // output is waiting for the next round.
    if (left == 0) break;
  }
  if (!file.commit()) return;
  // Runs after the commit so that the new entry is counted too.
  prune(dir);
}

// Gives size and modification time in whole seconds, with times before 1970 stored as 0. An empty
// result means stat failed, which callers use as "not there".
std::vector<std::uint64_t> file_stamp(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  const std::uint64_t secs = st.st_mtim.tv_sec > 0 ? static_cast<std::uint64_t>(st.st_mtim.tv_sec) : 0;
  return {static_cast<std::uint64_t>(st.st_size), secs};
}

// Resolving links gives one path, and so one hash, for a directory reached in different ways.
fs::path canonical_path_or_self(const fs::path& path) {
  std::error_code ec;
  fs::path c = fs::canonical(path, ec);
  return ec ? path : c;
}

// Hashes where the atlas is and what it looks like, so that a moved or changed atlas gives another
// key. An installed bundle takes precedence, and atlas_dir is then ignored.
std::uint64_t atlas_cache_fingerprint(const fs::path& atlas_dir) {
  std::vector<std::uint64_t> words;
  if (auto bundle = installed_asset_bundle()) {
    const auto stamp = file_stamp(bundle->path());
    if (stamp.empty()) return 0;
    words.push_back(fnv1a64(utf8_lossy(canonical_path_or_self(bundle->path()).string())));
    words.insert(words.end(), stamp.begin(), stamp.end());
  } else {
    const fs::path c = canonical_path_or_self(atlas_dir);
    words.push_back(fnv1a64(utf8_lossy(c.string())));
    bool found = false;
    // A missing item adds no words but doesn't stop the scan; a single item found is enough for a
    // fingerprint.
    auto add_stamp = [&](const fs::path& p) {
      const auto stamp = file_stamp(p);
      found = found || !stamp.empty();
      words.insert(words.end(), stamp.begin(), stamp.end());
    };
    add_stamp(c / "rivers.riv");
    for (const char* layer : {"height", "biome"}) {
      add_stamp(c / layer);
      std::uint64_t count = 0;
      std::error_code ec;
      fs::directory_iterator it(c / layer, ec);
      for (; !ec && it != fs::directory_iterator(); it.increment(ec)) ++count;
      // Files in a layer are counted, not stamped one by one. After a listing error the partial
      // count is replaced by 0, as it would depend on where the listing stopped.
      words.push_back(ec ? 0 : count);
    }
    if (!found) {
      cache_debug_log(fmt::format("atlante non trovato in {}: cache disattivata", c.string()));
      return 0;
    }
  }
  std::uint64_t r = 0xCED674AB01D3E567ULL;
  // Each step feeds the previous result back in, so the order of the words matters. Adding,
  // dropping or reordering words changes the fingerprints, and entries stored under the old ones
  // are no longer found.
  for (std::uint64_t w : words) r = splitmix_next(r ^ w);
  return r;
}

}  // namespace quarn::core
