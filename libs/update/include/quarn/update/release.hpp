#pragma once
// The release builder's library: a build folder becomes a recipe and the
// chunks of a content-addressed store, cut by the same chunker that the
// updater uses to find reusable chunks on disk.
//
// Store layout (served as it lies): "{store}/chunks/{first two hex}/{hash}" and
// "{store}/recipes/{version}.json". A chunk already in the store is not written
// again, so releases share their unchanged chunks.

#include <cstdint>
#include <filesystem>
#include <string>

#include "quarn/core/result.hpp"
#include "quarn/update/recipe.hpp"

namespace quarn::update {

struct ReleaseOptions {
  std::string version;     // a semantic version
  std::string platform = "linux-x86_64";
  std::string chunk_base;  // https:// address where "{store}/chunks" is served
};

struct ReleaseSummary {
  Recipe recipe;
  std::filesystem::path recipe_file;
  std::uint64_t chunks_written = 0;
  std::uint64_t chunks_present = 0;
  std::uint64_t bytes_written = 0;
};

// Regular files only: a symbolic link, or a name the updater keeps for itself,
// is refused (the client would refuse the recipe).
core::Result<ReleaseSummary> build_release(const std::filesystem::path& build_dir, const std::filesystem::path& store,
                                           const ReleaseOptions& options);

}  // namespace quarn::update
