#pragma once
// The model catalogue ("assets/models", recursively, "*.glb") and the texture
// list ("assets/textures/*.png"), scanned once at start-up from the file system.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::plugins::editor {

struct CatalogEntry {
  std::string name;  // display name
  std::string path;  // asset path, e.g. models/buildings/SM_Wall.glb
  bool operator==(const CatalogEntry&) const = default;
};

struct CatalogGroup {
  std::string folder;  // relative to assets/models, "." for the top
  std::vector<CatalogEntry> entries;
  bool operator==(const CatalogGroup&) const = default;
};

struct Catalog {
  std::vector<CatalogGroup> groups;
};

struct TextureList {
  std::vector<std::string> names;
};

// A file name's stem and extension: the text after the last '.', when the text
// before it is not empty (".glb" has no extension).
struct NameParts {
  std::string stem;
  std::optional<std::string> extension;
};
NameParts split_name(std::string_view file_name);

// The stem without its leading "SM_", "Env_", "Bld_", "Item_" and "Prop_"
// (each prefix repeatedly, once in this order).
std::string display_name(std::string_view stem);

// At most this many directory entries are looked at by one scan.
inline constexpr std::size_t kMaxScanEntries = 200000;

// `assets` is the asset folder ("assets"). Folders reached again (links) are
// walked once; names that are not UTF-8 are skipped with a warning.
std::vector<CatalogGroup> scan_catalog(const std::filesystem::path& assets);
std::vector<std::string> scan_textures(const std::filesystem::path& assets);

}  // namespace quarn::plugins::editor
