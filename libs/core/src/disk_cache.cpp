#include "quarn/core/disk_cache.hpp"

#include <sys/stat.h>

#include <algorithm>

#include "quarn/core/asset_source.hpp"
#include "quarn/core/env.hpp"
#include "quarn/core/file_io.hpp"
#include "quarn/core/hash.hpp"
#include "quarn/core/log.hpp"
#include "quarn/core/zstd_frame.hpp"
#include "utf8.hpp"

namespace quarn::core {
namespace fs = std::filesystem;

namespace {

constexpr std::uint8_t kMagic[8] = {'Q', 'U', 'A', 'R', 'N', 'C', 'H', 0x01};

std::optional<std::string> utf8_env(const char* name) {
  auto v = env_string(name);
  if (!v || !is_valid_utf8(*v)) return std::nullopt;
  return v;
}

void put_le(std::vector<std::uint8_t>& out, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

std::uint64_t get_le(const std::uint8_t* p, int bytes) {
  std::uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v |= static_cast<std::uint64_t>(p[i]) << (8 * i);
  return v;
}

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
    if (::stat(p.c_str(), &st) != 0) continue;
    entries.push_back({st.st_mtim.tv_sec, st.st_mtim.tv_nsec, p});
  }
  if (entries.size() <= kCacheMaxFiles) return;
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return a.sec != b.sec ? a.sec < b.sec : a.nsec < b.nsec;
  });
  for (std::size_t i = 0; i + kCacheMaxFiles < entries.size(); ++i) fs::remove(entries[i].path, ec);
}

}  // namespace

fs::path cache_dir() {
  if (auto v = utf8_env("QUARN_CACHE_DIR"); v && !v->empty()) return fs::path(*v);
  if (auto xdg = env_string("XDG_CACHE_HOME"); xdg && !xdg->empty() && fs::path(*xdg).is_absolute()) {
    return fs::path(*xdg) / "quarn-game";
  }
  if (auto home = env_string("HOME"); home && !home->empty()) return fs::path(*home) / ".cache" / "quarn-game";
  return fs::path("cache");
}

bool cache_enabled() {
  auto v = utf8_env("QUARN_NO_CACHE");
  return !v || v->empty() || *v == "0";
}

void cache_debug_log(std::string_view message) {
  if (utf8_env("QUARN_CACHE_DEBUG")) tagged("cache", "{}", message);
}

fs::path cache_file_name(const fs::path& dir, std::string_view name, std::uint64_t a, std::uint64_t b) {
  const std::uint64_t digest = splitmix_next(splitmix_next(a ^ 0xE5490353016DD5D2ULL) ^ b);
  return dir / fmt::format("{}-{:016x}.qcache", name, digest);
}

std::optional<std::vector<std::uint8_t>> cache_load(std::string_view name, std::uint64_t a, std::uint64_t b) {
  if (!cache_enabled() || b == 0) return std::nullopt;
  auto file = read_file(cache_file_name(cache_dir(), name, a, b));
  if (!file) return std::nullopt;
  return cache_payload_from_file(*file, name, a, b);
}

std::optional<std::vector<std::uint8_t>> cache_payload_from_file(std::span<const std::uint8_t> bytes, std::string_view name,
                                                                 std::uint64_t a, std::uint64_t b) {
  if (bytes.size() < kCacheHeaderSize || !std::equal(kMagic, kMagic + 8, bytes.begin())) return std::nullopt;
  const std::uint8_t* h = bytes.data();
  if (get_le(h + 8, 4) != 1 || get_le(h + 12, 8) != a || get_le(h + 20, 8) != b) {
    cache_debug_log(fmt::format("cache '{}': chiave diversa, rigenero", name));
    return std::nullopt;
  }
  const std::uint64_t length = get_le(h + 28, 8);
  if (length > kCacheMaxPayload) return std::nullopt;
  auto data = zstd_decompress(bytes.subspan(kCacheHeaderSize), static_cast<std::size_t>(length));
  if (!data || data->size() != length) return std::nullopt;
  return std::move(*data);
}

void cache_store(std::string_view name, std::uint64_t a, std::uint64_t b, std::span<const std::uint8_t> payload) {
  if (!cache_enabled() || b == 0) return;
  const fs::path dir = cache_dir();
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) {
    cache_debug_log(fmt::format("cache '{}': cartella non creata ({})", name, ec.message()));
    return;
  }
  auto frame = zstd_compress(payload, 1);
  if (!frame) return;
  std::vector<std::uint8_t> file;
  file.reserve(kCacheHeaderSize + frame->size());
  file.insert(file.end(), kMagic, kMagic + 8);
  put_le(file, 1, 4);
  put_le(file, a, 8);
  put_le(file, b, 8);
  put_le(file, payload.size(), 8);
  file.insert(file.end(), frame->begin(), frame->end());

  // A reader sees the old file or the new one, never a torn write.
  if (!write_file_atomic(cache_file_name(dir, name, a, b), file)) return;
  prune(dir);
}

std::vector<std::uint64_t> file_stamp(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  const std::uint64_t secs = st.st_mtim.tv_sec > 0 ? static_cast<std::uint64_t>(st.st_mtim.tv_sec) : 0;
  return {static_cast<std::uint64_t>(st.st_size), secs};
}

fs::path canonical_path_or_self(const fs::path& path) {
  std::error_code ec;
  fs::path c = fs::canonical(path, ec);
  return ec ? path : c;
}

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
      words.push_back(ec ? 0 : count);
    }
    if (!found) {
      cache_debug_log(fmt::format("atlante non trovato in {}: cache disattivata", c.string()));
      return 0;
    }
  }
  std::uint64_t r = 0xCED674AB01D3E567ULL;
  for (std::uint64_t w : words) r = splitmix_next(r ^ w);
  return r;
}

}  // namespace quarn::core
