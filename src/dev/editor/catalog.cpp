/*
 * Lists the models and textures that the editor can offer. scan_catalog walks the model folders
 * with a stack of its own, keeps a flat record for each ".glb" file, then sorts the records and
 * cuts them into one group per folder. scan_textures reads a single folder and gives sorted stems.
 * File system errors don't throw out of the directory steps that take an error code: an unreadable
 * folder is passed over, and a missing one gives an empty list.
 */
#include "dev/editor/catalog.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <utility>

#include "quarn/core/log.hpp"
#include "quarn/core/serial/reader.hpp"

namespace quarn::plugins::editor {
namespace fs = std::filesystem;
namespace {

auto logger() { return core::log("quarn_game::plugins::editor"); }

bool utf8(std::string_view s) {
  return core::serial::valid_utf8({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()});
}

std::string lower_ascii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

}  // namespace

NameParts split_name(std::string_view name) {
  const auto dot = name.rfind('.');
  // "SM_Wall.v2.glb" gives "SM_Wall.v2" and "glb". "Wall." has an empty extension, which is
  // different from having none.
  if (dot == std::string_view::npos || dot == 0) return {std::string(name), std::nullopt};
  return {std::string(name.substr(0, dot)), std::string(name.substr(dot + 1))};
}

std::string display_name(std::string_view stem) {
  // The prefixes are tried in one pass, so order matters: "SM_SM_Env_Wall" becomes "Wall", but
  // "Env_SM_Wall" becomes "SM_Wall", as "SM_" has had its turn.
  for (std::string_view prefix : {"SM_", "Env_", "Bld_", "Item_", "Prop_"}) {
    while (stem.starts_with(prefix)) stem.remove_prefix(prefix.size());
  }
  return std::string(stem);
}

std::vector<CatalogGroup> scan_catalog(const fs::path& assets) {
  struct Record {
    std::string folder, name, path;
  };
  std::vector<Record> records;
  std::set<std::pair<dev_t, ino_t>> visited;
  const fs::path models = assets / "models";
  std::vector<fs::path> stack{models};
  std::size_t seen = 0;
  bool capped = false;
  while (!stack.empty() && !capped) {
    const fs::path dir = std::move(stack.back());
    stack.pop_back();
    struct stat st {};
    // stat follows links, so a folder reached by two paths has the same device and inode and is
    // walked only the first time. This is also what ends a link that points back to a parent.
    if (::stat(dir.c_str(), &st) != 0 || !visited.insert({st.st_dev, st.st_ino}).second) continue;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) continue;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      // The count runs over all folders and includes files that are not models. Records found
      // before the limit are still sorted and returned.
      if (++seen > kMaxScanEntries) {
        logger()->warn("catalogo dei modelli troncato: oltre {} voci in {}", kMaxScanEntries, models.string());
        capped = true;
        break;
      }
      const fs::path& p = it->path();
      const std::string file = p.filename().string();
      if (!utf8(file)) {
        logger()->warn("nome non UTF-8 ignorato in {}", dir.string());
        continue;
      }
      std::error_code dec;
      if (fs::is_directory(p, dec)) {  // links followed; loops stop at `visited`
        stack.push_back(p);
        continue;
      }
      const NameParts parts = split_name(file);
      // The match is case-sensitive, so "Wall.GLB" is left out.
      if (parts.extension != "glb") continue;
      Record r;
      // The folder is taken relative to models for grouping, while the path below is relative to
      // assets: models/buildings/SM_Wall.glb gets the folder "buildings" and the name "Wall".
      const fs::path rel_folder = p.parent_path().lexically_relative(models);
      r.folder = rel_folder.empty() || rel_folder == "." ? "." : rel_folder.generic_string();
      if (!utf8(r.folder)) continue;  // checked per component above; kept for safety
      r.name = display_name(parts.stem);
      r.path = p.lexically_relative(assets).generic_string();
      records.push_back(std::move(r));
    }
  }
  // Directory order is unspecified, so the list is sorted. The loop below relies on this: records
  // of one folder must be neighbours, or the folder would get several groups.
  std::stable_sort(records.begin(), records.end(), [](const Record& a, const Record& b) {
    return std::tie(a.folder, a.name) < std::tie(b.folder, b.name);
  });
  std::vector<CatalogGroup> groups;
  for (Record& r : records) {
    if (groups.empty() || groups.back().folder != r.folder) groups.push_back({r.folder, {}});
    groups.back().entries.push_back({std::move(r.name), std::move(r.path)});
  }
  return groups;
}

std::vector<std::string> scan_textures(const fs::path& assets) {
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(assets / "textures", ec);
  if (ec) return names;
  std::size_t seen = 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec || ++seen > kMaxScanEntries) break;
    const std::string file = it->path().filename().string();
    if (!utf8(file)) {
      logger()->warn("nome non UTF-8 ignorato in {}", (assets / "textures").string());
      continue;
    }
    const NameParts parts = split_name(file);
    if (parts.extension != "png") continue;
    const std::string low = lower_ascii(parts.stem);
    // The stem is lowered for this test only, so "Wall_Normal" is dropped while names that stay
    // keep their case.
    if (low.find("normal") != std::string::npos || low.find("emmis") != std::string::npos) continue;
    names.push_back(parts.stem);
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace quarn::plugins::editor
