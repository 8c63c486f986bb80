#pragma once
// The file operations with which the updater changes an installed copy: the
// write probe, the listing of installed files, rebuilding a file from chunks
// (taken from installed files, from pieces already rebuilt in this run, or from
// the chunk store), verifying and staging it beside its target as
// "{name}.quarn-new", swapping every staged file in, and the start-up sweep.
//
// A swapped-out file stays as "{name}.quarn-old" until the next start. The
// target name always holds a whole file, old or new: the old copy is first
// hard-linked to the ".quarn-old" name, then the new one renamed over the
// target. A swap that fails half-way puts back what it replaced; the sweep
// puts a ".quarn-old" file back when its target is missing, and deletes it
// otherwise. All blocking; run on the update job's thread (the probe and the
// sweep on the main thread before any job).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "quarn/core/result.hpp"
#include "quarn/update/download.hpp"
#include "quarn/update/recipe.hpp"

namespace quarn::update {

// Chunks already rebuilt in this run, by name: where they lie in a staged file.
// Read back and checked like an installed chunk, so repeated pieces cost no memory.
using RepeatedChunkCache = std::unordered_map<std::string, ChunkLocation>;

struct StagedFile {
  std::filesystem::path staged;
  std::filesystem::path target;
  // Folders made for it, outermost first; removed again (when empty) with it.
  std::vector<std::filesystem::path> created_dirs = {};
};

using OnBytes = std::function<void(std::uint64_t)>;
using OnInstall = std::function<void(std::size_t index, std::size_t count)>;

// What a failed update left: its message, and whether installed files differ
// from before (a swap that could not be undone, or a swap done but not recorded).
struct UpdateFailure {
  std::string message;
  bool install_changed = false;
  bool operator==(const UpdateFailure&) const = default;
};

bool probe_writable(const std::filesystem::path& dir);

struct InstalledFile {
  std::filesystem::path path;
  std::uint64_t size = 0;
  bool operator==(const InstalledFile&) const = default;
};
// Regular files under root (symbolic links neither followed nor listed), without
// the recipe and the side files, sorted by path. A missing root gives an empty
// list; a root that cannot be listed is an error; a folder or entry below it that
// cannot be read is skipped with a warning.
core::Result<std::vector<InstalledFile>> scan_install_dir(const std::filesystem::path& root);

std::filesystem::path path_with_suffix(const std::filesystem::path& path, std::string_view suffix);

core::Status assemble_file(const Recipe& recipe, const FileRecipe& file, const std::filesystem::path& out,
                           const LocalChunkIndex& local, ChunkFetcher& fetcher, RepeatedChunkCache& cache,
                           const OnBytes& on_bytes);

core::Status set_file_mode(const std::filesystem::path& path, bool executable);

core::Status replace_file(const std::filesystem::path& staged, const std::filesystem::path& target);

// Deletes the staged files and the folders made for them that are empty again.
void remove_staged_files(const std::vector<StagedFile>& staged);

// Rebuilds, verifies and stages one file; appends it to `staged`. Any failure
// after the path check deletes every staged file (and empties `staged`).
core::Status stage_file(const std::filesystem::path& install_dir, const Recipe& recipe, const FileRecipe& file,
                        const LocalChunkIndex& local, ChunkFetcher& fetcher, RepeatedChunkCache& cache,
                        const OnBytes& on_bytes, std::vector<StagedFile>& staged);

// Swaps every staged file in, deletes what the release dropped, saves the recipe.
// A failed swap puts back the files already swapped and removes the staged ones.
std::optional<UpdateFailure> install_staged_files(const std::vector<StagedFile>& staged, const Recipe& recipe,
                                                  const std::filesystem::path& install_dir, const OnInstall& on_install);

void remove_update_leftovers(const std::filesystem::path& install_dir);

}  // namespace quarn::update
