#include "quarn/core/asset_source.hpp"

#include <mutex>

#include "quarn/core/file_io.hpp"

namespace quarn::core {
namespace {

struct Installed {
  std::mutex mutex;
  std::shared_ptr<const AssetBundle> bundle;
};

Installed& installed() {
  static Installed slot;
  return slot;
}

}  // namespace

void install_asset_bundle(std::shared_ptr<const AssetBundle> bundle) {
  Installed& s = installed();
  std::lock_guard lock(s.mutex);
  s.bundle = std::move(bundle);
}

std::shared_ptr<const AssetBundle> installed_asset_bundle() {
  Installed& s = installed();
  std::lock_guard lock(s.mutex);
  return s.bundle;
}

std::string asset_lookup_key(const std::filesystem::path& path) {
  std::string key;
  for (const auto& part : path) {
    const std::string p = part.string();
    if (p == "." || p.empty()) continue;
    if (p == "/") {
      key = "/";
      continue;
    }
    if (!key.empty() && key.back() != '/') key += '/';
    key += p;
  }
  return key;
}

Result<std::vector<std::uint8_t>> read_asset_bytes(const std::filesystem::path& path) {
  if (auto bundle = installed_asset_bundle()) {
    if (auto hit = bundle->read(asset_lookup_key(path))) return std::move(*hit);
  }
  return read_file(path);
}

}  // namespace quarn::core
