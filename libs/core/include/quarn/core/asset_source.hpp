#pragma once
// The one reader of asset files. A packed asset bundle, when the distribution
// code installs one at start-up, serves every path its index holds; everything
// else is read from the file system. Safe from any thread.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarn/core/result.hpp"

namespace quarn::core {

// Implemented by the packed bundle reader.
class AssetBundle {
 public:
  virtual ~AssetBundle() = default;
  // nullopt when the index does not hold `key`; otherwise the entry's bytes or
  // the error of reading it (no fallback to the disk then).
  virtual std::optional<Result<std::vector<std::uint8_t>>> read(std::string_view key) const = 0;
  // The bundle file, for the cache fingerprint.
  virtual std::filesystem::path path() const = 0;
};

// Installs (or, with nullptr, removes) the process-wide bundle.
void install_asset_bundle(std::shared_ptr<const AssetBundle> bundle);
std::shared_ptr<const AssetBundle> installed_asset_bundle();

// The bundle's look-up key: the path's components joined with "/", "." dropped.
std::string asset_lookup_key(const std::filesystem::path& path);

Result<std::vector<std::uint8_t>> read_asset_bytes(const std::filesystem::path& path);

}  // namespace quarn::core
