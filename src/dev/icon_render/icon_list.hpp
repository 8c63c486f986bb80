#pragma once
// The composites the icon renderer draws: the regular "*.json" files of a
// folder (read from disk, at most 16 MiB each), in file-name order, named by
// their stem, optionally only those whose stem is one of the given names.

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "quarn/core/composite.hpp"

namespace quarn::plugins::icon_render {

inline constexpr std::uint64_t kMaxCompositeFileBytes = 16ull << 20;

struct IconEntry {
  std::string name;
  core::CompositeDef def;
};

struct IconList {
  std::vector<IconEntry> entries;
  std::size_t failures = 0;  // the folder or listed files that could not be read
};

// Logs "[icons] {} composite da renderizzare" when the folder could be listed.
IconList collect_composites(const std::filesystem::path& dir, const std::vector<std::string>& filter);

}  // namespace quarn::plugins::icon_render
