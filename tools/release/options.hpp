#pragma once
// Command line of the release builder: a build folder becomes a recipe and the
// chunks of a store that the update service serves as it lies.

#include <filesystem>
#include <string>
#include <vector>

#include "quarn/core/result.hpp"
#include "quarn/update/release.hpp"

namespace quarn::tools {

struct ReleaseCommand {
  std::filesystem::path build;
  std::filesystem::path store;
  update::ReleaseOptions options;
  bool help = false;
};

inline constexpr const char* kReleaseUsage =
    "uso: quarn-release --build CARTELLA --store CARTELLA --version X.Y.Z\n"
    "                   --chunk-base https://…/chunks [--platform linux-x86_64]\n"
    "Scrive STORE/chunks/xx/HASH per ogni chunk nuovo e STORE/recipes/X.Y.Z.json.\n";

core::Result<ReleaseCommand> parse_release_options(const std::vector<std::string>& args);

}  // namespace quarn::tools
