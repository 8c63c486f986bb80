#pragma once
// The one reader of asset files. The program decides once at start-up where its
// assets come from (quarn_vfs's init_asset_source): a packed asset bundle, or the
// folder alone. Every reader here gives an installed bundle the first word and
// falls back to the file system for a path the bundle does not hold, so a bundle
// may carry only part of the tree. The engine's asset server reads through these
// functions as well, so nothing bypasses the bundle. Safe from any thread; before
// a source is installed every read goes to the file system.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarn/core/result.hpp"

namespace quarn::core {

// Implemented by quarn_vfs's packed bundle. Keys are asset_lookup_key texts.
class AssetBundle {
 public:
  virtual ~AssetBundle() = default;
  // nullopt when the index does not hold `key`; otherwise the entry's bytes or
  // the error of reading it (no fallback to the disk then).
  virtual std::optional<Result<std::vector<std::uint8_t>>> read(std::string_view key) const = 0;
  virtual bool contains(std::string_view key) const = 0;
  // The keys of a packed directory's direct children in byte order, or nullopt
  // when no packed key lies in `key` ("" is the root).
  virtual std::optional<std::vector<std::string>> list_dir(std::string_view key) const = 0;
  // The bundle file, for the cache fingerprint and the start-up line.
  virtual std::filesystem::path path() const = 0;
  virtual std::size_t entry_count() const = 0;
};

// The start-up choice: a bundle, or the folder with the reason why (`note`:
// "QUARN_NO_BUNDLE", or the bundle's opening error; none when no bundle file
// was found).
struct AssetSource {
  std::shared_ptr<const AssetBundle> bundle;
  std::optional<std::string> note;
};

// Installs the process-wide source (start-up; tests swap it). Every source
// installed lives until the process ends.
void install_asset_source(AssetSource source);
// The installed source (valid for the whole process); an empty one (the folder)
// before anything is installed.
const AssetSource& asset_source();
std::shared_ptr<const AssetBundle> installed_asset_bundle();

// "bundle {path} ({n} file)", "filesystem ({note})" or "filesystem".
std::string asset_source_label(const AssetSource& source);

// The bundle's look-up key of a path: its components joined with '/', a root
// kept as "/", "." dropped, ".." kept, bytes that are not UTF-8 replaced by
// U+FFFD ("assets/./ui//x.png" gives "assets/ui/x.png").
std::string asset_lookup_key(const std::filesystem::path& path);

// The whole file: from the bundle when it holds the path's key, else from disk.
Result<std::vector<std::uint8_t>> read_asset_bytes(const std::filesystem::path& path);

// The direct children of a directory, each as `dir` joined with its name, in
// byte order: the bundle's packed directory when it has one, else the folder
// on disk (entries that cannot be read are skipped; a folder that cannot be
// listed is an error).
Result<std::vector<std::filesystem::path>> asset_list_dir(const std::filesystem::path& dir);

// True when the bundle holds the path's key, or the path is a regular file on disk.
bool asset_file_exists(const std::filesystem::path& path);

// True when the bundle holds a packed directory of that key, or the folder exists.
bool asset_is_dir(const std::filesystem::path& dir);

}  // namespace quarn::core
