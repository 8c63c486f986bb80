#pragma once
// The recipe: one release build described as files cut into content-addressed
// chunks (JSON), the kept copy ".quarn-recipe.json" of the installed build, the
// files a new release drops, and the size of an update.
//
// A recipe is read only when it is safe to act on: every path names a file
// inside the install directory (relative, '/'-separated, no empty, "." or ".."
// part, not one of the updater's own side-file names, not listed twice, not
// the folder of another listed file), every hash is 64 lower-case hex digits
// (so it can be put in a URL as it stands), every chunk is 1 to 4 MiB long and
// a file's chunks add up to its length.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "quarn/core/result.hpp"

namespace quarn::update {

struct Chunk {
  std::string hash;
  std::uint64_t len = 0;
  bool operator==(const Chunk&) const = default;
};

struct FileRecipe {
  std::string path;
  std::uint64_t len = 0;
  std::string hash;
  bool executable = false;
  std::vector<Chunk> chunks;
  bool operator==(const FileRecipe&) const = default;
};

struct Recipe {
  std::uint32_t recipe_version = 1;
  std::string version;
  std::string platform;
  std::string chunk_base;
  std::vector<FileRecipe> files;
  bool operator==(const Recipe&) const = default;
};

inline constexpr std::string_view kRecipeFileName = ".quarn-recipe.json";
inline constexpr std::string_view kWriteTestFileName = ".quarn-write-test";
inline constexpr std::string_view kNewSuffix = ".quarn-new";
inline constexpr std::string_view kOldSuffix = ".quarn-old";
inline constexpr std::uint64_t kMaxChunkLen = 4 * 1024 * 1024;

// The text is one JSON document (white space around it allowed).
core::Result<Recipe> parse_recipe(std::string_view text);
// Compact JSON, keys in the fixed order, `executable` always written.
std::string write_recipe(const Recipe& recipe);

// The path rule alone (see the file comment); the error says what is wrong.
core::Status check_recipe_path(std::string_view path);

// Where a chunk's bytes already lie on disk.
struct ChunkLocation {
  std::filesystem::path path;
  std::uint64_t offset = 0;
  std::uint64_t len = 0;
};
using LocalChunkIndex = std::unordered_map<std::string, ChunkLocation>;

struct UpdatePlan {
  std::uint64_t download_bytes = 0;
  std::uint64_t reused_bytes = 0;
  std::uint64_t files_to_rebuild = 0;
  std::uint64_t obsolete_count = 0;
  // The recipe's files that are not current, by index: the rebuild works from
  // these rather than hashing every installed file again.
  std::vector<std::size_t> rebuild;
  bool operator==(const UpdatePlan&) const = default;
};

// The kept copy; nullopt when missing, unreadable or not a valid recipe.
std::optional<Recipe> load_local_recipe(const std::filesystem::path& install_dir);
core::Status save_recipe(const Recipe& recipe, const std::filesystem::path& install_dir);

// Installed files that the kept recipe lists and `recipe` does not, in the kept
// recipe's order; only those that exist and are not reached through a symbolic
// link inside the install directory.
std::vector<std::filesystem::path> obsolete_files(const Recipe& recipe, const std::filesystem::path& install_dir);

// True when the installed file exists, has the recipe's length and its hash.
bool file_is_current(const std::filesystem::path& install_dir, const FileRecipe& file);

UpdatePlan plan_update(const Recipe& recipe, const std::filesystem::path& install_dir, const LocalChunkIndex& local);

// True when some folder between install_dir and the file (exclusive of
// install_dir itself) is a symbolic link: writing or deleting there could
// reach outside the install directory.
bool crosses_symlink(const std::filesystem::path& install_dir, std::string_view relative_path);

}  // namespace quarn::update
