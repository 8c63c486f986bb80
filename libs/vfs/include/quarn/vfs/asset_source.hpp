#pragma once
// The start-up choice of the asset source. init_asset_source runs once, first
// thing in main, before any application is built: it moves the working
// directory to the folder where the assets are (so "assets/…" and every other
// relative path resolve there), opens "assets.bundle" when there is one and
// installs the result as the process-wide core::AssetSource that every reader
// goes through (core/asset_source.hpp).
//
// Environment: QUARN_NO_BUNDLE, whenever it is set (even empty or "0"), keeps
// the folder; QUARN_BUNDLE names the bundle file (when it is not a regular file
// the folder is used, without any search).

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quarn/core/asset_source.hpp"
#include "quarn/vfs/bundle.hpp"

namespace quarn::vfs {

struct AssetSourceOptions {
  std::optional<std::filesystem::path> bundle_path;  // used without any check
  std::optional<BundleKey> key;                       // else the build's key
};

// Where the search looks: the executable's folder, that folder's parent joined
// with "Resources", the working directory. Empty paths are left out.
struct AssetSearch {
  std::filesystem::path executable_dir;
  std::filesystem::path working_dir;
  std::vector<std::filesystem::path> dirs() const;
};
// The running process's executable folder and working directory.
AssetSearch process_asset_search();

// The candidate folder that holds "assets.bundle" (a regular file) or "assets"
// (a folder), if any.
std::optional<std::filesystem::path> find_asset_dir(const AssetSearch& search);

// Decides the source; moves the working directory to the folder found.
core::AssetSource detect_asset_source(const AssetSourceOptions& options, const AssetSearch& search);

// The packed bundle as the core readers see it.
std::shared_ptr<const core::AssetBundle> as_asset_bundle(Bundle bundle);

// Detects and installs the source unless one was installed already; returns the
// "[asset] …" start-up line's text.
std::string init_asset_source(const AssetSourceOptions& options = {});

}  // namespace quarn::vfs
