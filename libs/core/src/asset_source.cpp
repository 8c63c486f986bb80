/*
 * Asset reads go through one process-wide source. When it carries a bundle, the bundle is asked
 * first under a normalised text key, and what it does not hold is looked for on disk. Byte reads,
 * listings and existence tests share this order. A folder known to the bundle is listed from the
 * bundle alone, with no merge of files on disk.
 */
#include "quarn/core/asset_source.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>

#include <fmt/format.h>

#include "quarn/core/file_io.hpp"
#include "quarn/core/utf8.hpp"

namespace quarn::core {
namespace fs = std::filesystem;
namespace {

// Read on every asset read from many threads, written once at start-up (tests
// install more). Every source installed stays alive until the process ends, so
// a reader holds a plain pointer: no reference count bounces between threads.
struct Slot {
  std::mutex mutex;
  std::vector<std::unique_ptr<const AssetSource>> installed;
  // Null until the first install. The release store pairs with the acquire load in asset_source,
  // so a reader that sees the pointer also sees the finished source behind it.
  std::atomic<const AssetSource*> current{nullptr};
};

Slot& slot() {
  static Slot s;
  return s;
}

const AssetSource kNoSource{};

}  // namespace

void install_asset_source(AssetSource source) {
  Slot& s = slot();
  std::lock_guard lock(s.mutex);
  s.installed.push_back(std::make_unique<const AssetSource>(std::move(source)));
  s.current.store(s.installed.back().get(), std::memory_order_release);
}

const AssetSource& asset_source() {
  const AssetSource* s = slot().current.load(std::memory_order_acquire);
  return s ? *s : kNoSource;
}

std::shared_ptr<const AssetBundle> installed_asset_bundle() { return asset_source().bundle; }

std::string asset_source_label(const AssetSource& source) {
  if (source.bundle) return fmt::format("bundle {} ({} file)", source.bundle->path().string(), source.bundle->entry_count());
  if (source.note) return fmt::format("filesystem ({})", *source.note);
  return "filesystem";
}

// Joins the path's parts with single slashes and drops "." and empty parts: "./a//b/" becomes
// "a/b", while "/a" stays "/a". A ".." part is kept as it stands.
std::string asset_lookup_key(const fs::path& path) {
  std::string key;
  for (const auto& part : path) {
    const std::string& p = part.native();
    if (p == "." || p.empty()) continue;
    if (p == "/") {
      key.assign(1, '/');
      continue;
    }
    // After a root the key already ends in a slash, so none is added.
    if (!key.empty() && key.back() != '/') key.push_back('/');
    key.append(utf8_lossy(p));
  }
  return key;
}

Result<std::vector<std::uint8_t>> read_asset_bytes(const fs::path& path) {
  if (const AssetBundle* bundle = asset_source().bundle.get()) {
    if (auto hit = bundle->read(asset_lookup_key(path))) return std::move(*hit);
  }
  return read_file(path);
}

Result<std::vector<fs::path>> asset_list_dir(const fs::path& dir) {
  if (const AssetBundle* bundle = asset_source().bundle.get()) {
    if (auto keys = bundle->list_dir(asset_lookup_key(dir))) {
      std::vector<fs::path> out;
      out.reserve(keys->size());
      for (auto& k : *keys) out.emplace_back(std::move(k));
      return out;
    }
  }
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return Error::format("impossibile leggere la cartella {}: {}", dir.string(), ec.message());
  std::vector<fs::path> out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;  // a failed read of the folder ends the listing with what it gave
    out.push_back(dir / it->path().filename());
  }
  // The system lists a folder in no fixed order; sorting by the raw path text gives the same
  // result on each run.
  std::sort(out.begin(), out.end(), [](const fs::path& a, const fs::path& b) { return a.native() < b.native(); });
  return out;
}

bool asset_file_exists(const fs::path& path) {
  if (const AssetBundle* bundle = asset_source().bundle.get()) {
    if (bundle->contains(asset_lookup_key(path))) return true;
  }
  std::error_code ec;
  // The error_code form makes a missing or unreadable path count as false instead of throwing.
  return fs::is_regular_file(path, ec);
}

bool asset_is_dir(const fs::path& dir) {
  if (const AssetBundle* bundle = asset_source().bundle.get()) {
    if (bundle->list_dir(asset_lookup_key(dir))) return true;
  }
  std::error_code ec;
  return fs::is_directory(dir, ec);
}

}  // namespace quarn::core
