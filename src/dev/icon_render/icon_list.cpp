/*
 * Lists a folder, keeps the .json paths, sorts them by file name, then reads and parses those that
 * pass the filter. A folder that cannot be opened returns early with one failure; a bad file is
 * logged and counted, and the loop goes on.
 */
#include "dev/icon_render/icon_list.hpp"

#include <algorithm>

#include "quarn/core/file_io.hpp"
#include "quarn/core/log.hpp"

namespace quarn::plugins::icon_render {
namespace fs = std::filesystem;

namespace {
auto logger() { return core::log("quarn_game::plugins::icon_render"); }
}  // namespace

IconList collect_composites(const fs::path& dir, const std::vector<std::string>& filter) {
  IconList list;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) {
    logger()->error("[icons] impossibile leggere {}: {}", dir.string(), ec.message());
    list.failures = 1;
    return list;
  }
  std::vector<fs::path> paths;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const fs::path& p = it->path();
    // ".json" alone is a hidden file without an extension.
    if (p.extension() != ".json" || p.stem().empty()) continue;
    paths.push_back(p);
  }
  // Directory iteration has no fixed order, so this sort is what makes the order of the entries,
  // and of the renders, repeatable.
  std::sort(paths.begin(), paths.end(),
            [](const fs::path& a, const fs::path& b) { return a.filename().string() < b.filename().string(); });
  for (const fs::path& p : paths) {
    // stem drops only the last extension, so a.b.json is named a.b. The filter runs before the
    // read: a broken file it leaves out is no failure.
    std::string name = p.stem().string();
    if (!filter.empty() && std::find(filter.begin(), filter.end(), name) == filter.end()) continue;
    // Only a regular file of bounded size is read: a pipe or a device never blocks the tool.
    auto text = core::read_player_text_file(p, kMaxCompositeFileBytes);
    auto def = text ? core::parse_composite_text(*text) : core::Result<core::CompositeDef>(text.error());
    if (!def) {
      logger()->error("[icons] {}: {}", p.string(), def.error().what());
      ++list.failures;
      continue;
    }
    list.entries.push_back({std::move(name), std::move(*def)});
  }
  logger()->info("[icons] {} composite da renderizzare", list.entries.size());
  return list;
}

}  // namespace quarn::plugins::icon_render
