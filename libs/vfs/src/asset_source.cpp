/*
 * Picks between the packed bundle and the loose asset folder at start-up and installs the choice
 * for the whole process. The search folders come first, then the move of the working directory,
 * then the environment and options, and last the opening of the bundle. A bundle that cannot be
 * opened does not stop the start: the source then has no bundle and carries the reason as text.
 */
#include "quarn/vfs/asset_source.hpp"

#include <unistd.h>

#include <mutex>

#include "quarn/core/env.hpp"

namespace quarn::vfs {
namespace fs = std::filesystem;
namespace {

bool is_regular(const fs::path& p) {
  // With an error code the query does not throw for a missing or unreachable path; it just answers
  // false.
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

bool is_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

// Owns the opened Bundle, so its mapping and descriptor live as long as the shared pointer handed
// to the readers.
class PackedAssets final : public core::AssetBundle {
 public:
  explicit PackedAssets(Bundle b) : bundle_(std::move(b)) {}
  std::optional<core::Result<std::vector<std::uint8_t>>> read(std::string_view key) const override {
    const auto it = bundle_.entries().find(key);
    // nullopt means the bundle lacks the key; a record that is there but cannot be read comes back
    // as an error inside the optional.
    if (it == bundle_.entries().end()) return std::nullopt;
    return bundle_read_record(bundle_, it->second);
  }
  bool contains(std::string_view key) const override { return bundle_.entries().contains(key); }
  std::optional<std::vector<std::string>> list_dir(std::string_view key) const override {
    return bundle_list_dir(bundle_, key);
  }
  fs::path path() const override { return bundle_.path(); }
  std::size_t entry_count() const override { return bundle_.entries().size(); }

 private:
  Bundle bundle_;
};

}  // namespace

std::vector<fs::path> AssetSearch::dirs() const {
  std::vector<fs::path> out;
  if (!executable_dir.empty()) {
    out.push_back(executable_dir);
    // An executable in /opt/quarn/bin adds /opt/quarn/Resources. The root folder is its own parent
    // and adds nothing.
    if (executable_dir.has_parent_path() && executable_dir.parent_path() != executable_dir) {
      out.push_back(executable_dir.parent_path() / "Resources");
    }
  }
  if (!working_dir.empty()) out.push_back(working_dir);
  return out;
}

AssetSearch process_asset_search() {
  AssetSearch s;
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  // On failure the folder stays empty, and dirs() leaves it out.
  if (!ec && exe.has_parent_path()) s.executable_dir = exe.parent_path();
  s.working_dir = fs::current_path(ec);
  if (ec) s.working_dir.clear();
  return s;
}

std::optional<fs::path> find_asset_dir(const AssetSearch& search) {
  for (const fs::path& d : search.dirs()) {
    if (is_regular(d / "assets.bundle") || is_dir(d / "assets")) return d;
  }
  return std::nullopt;
}

core::AssetSource detect_asset_source(const AssetSourceOptions& options, const AssetSearch& search) {
  AssetSearch now = search;
  if (auto found = find_asset_dir(search)) {
    std::error_code ec;
    const fs::path cwd = fs::current_path(ec);
    if (ec || cwd != *found) {
      // Later steps use the new working directory only when the move succeeded; otherwise the
      // search keeps the one it was given.
      if (::chdir(found->c_str()) == 0) now.working_dir = *found;
    }
  }
  // Tested after the move, because loose files are also found relative to the working directory.
  if (core::env_string("QUARN_NO_BUNDLE")) return {nullptr, "QUARN_NO_BUNDLE"};

  fs::path file;
  if (options.bundle_path) {
    file = *options.bundle_path;
  } else if (auto named = core::env_string("QUARN_BUNDLE")) {
    if (!is_regular(*named)) return {};
    file = *named;
  } else {
    // This search wants the bundle file itself, so it can pass over a folder that find_asset_dir
    // chose for its "assets" folder and still find a bundle in Resources.
    for (const fs::path& d : now.dirs()) {
      if (is_regular(d / "assets.bundle")) {
        file = d / "assets.bundle";
        break;
      }
    }
    if (file.empty()) return {};
  }
  // May still be empty, which open_bundle refuses only for an enciphered bundle.
  auto key = options.key ? options.key : builtin_bundle_key();
  auto bundle = open_bundle(file, key);
  if (!bundle) return {nullptr, bundle.error().what()};  // the text with its causes
  return {as_asset_bundle(std::move(bundle).value()), std::nullopt};
}

std::shared_ptr<const core::AssetBundle> as_asset_bundle(Bundle bundle) {
  return std::make_shared<PackedAssets>(std::move(bundle));
}

std::string init_asset_source(const AssetSourceOptions& options) {
  static std::once_flag once;
  // Concurrent callers wait here until the source is installed. Options given to a later call have
  // no effect, and that call just returns the label of the installed source.
  std::call_once(once, [&] { core::install_asset_source(detect_asset_source(options, process_asset_search())); });
  return core::asset_source_label(core::asset_source());
}

}  // namespace quarn::vfs
