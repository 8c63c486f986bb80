#pragma once
// The world's save directory: incremental writes of the files whose data
// changed, the all-or-nothing load at start (older layouts converted on the
// fly), and what the start does with a save that cannot be read.
//
// `write_save` runs with the world lock held by its caller (`save_world`);
// the load runs at start-up on a world no other task sees yet.

#include <filesystem>
#include <functional>
#include <optional>

#include "quarn/core/result.hpp"
#include "quarn/server/save_format.hpp"
#include "quarn/server/world_state.hpp"

namespace quarn::server {

// Writes the files whose save marks are set, each through a temporary file
// that is synced before it is renamed over the target, and clears the marks
// of what was written. The first failure ends the call; the marks of what was
// not written stay set, so the next save retries them.
core::Status write_save(WorldState& world, const std::filesystem::path& dir);

// Marks every file for writing (the next save writes the whole world).
void mark_everything_for_saving(WorldState& world);

// What a save path holds.
struct SaveSource {
  enum class Kind { Nothing, SingleFile, Directory };
  Kind kind = Kind::Nothing;
  std::filesystem::path path;  // the file or the directory to read
};
// A directory holding "world.qsave"; a regular file (the first save version)
// unless its ".d" directory already holds a converted world, which then wins.
SaveSource find_save(const std::filesystem::path& save_path);

// Reads the save into the world, or changes nothing and says why. The whole
// save is decoded before any of it is applied. After a single-file save every
// file is marked for writing, so that the next save converts it into the ".d"
// directory beside it (the original file is never written).
core::Status load_save(WorldState& world, const std::filesystem::path& save_path);

// Moves the world's save files ("world.qsave" last) into a new folder
// "illeggibile-{unix seconds}" of the directory, so that a new world saved
// there never overwrites them; the roster and chat logs stay. Returns that
// folder, none when there was nothing to move.
core::Result<std::optional<std::filesystem::path>> set_aside_save_files(const std::filesystem::path& dir);

// The start's load: the save read into `world` with `load` (the server's
// `load_save` hook) when there is one; an unreadable one is logged, set aside
// and left for a new world. An error only when it could not be set aside (the
// server must then not start, or its saves would overwrite it). Roster and
// chat log are the caller's.
using SaveLoader = std::function<core::Status(WorldState&, const std::filesystem::path&)>;
core::Status load_world_at_start(WorldState& world, const std::filesystem::path& save_path, const SaveLoader& load);

// The world's tables rebuilt from the stored ones after a load (owner sets,
// view buckets, settlements of the town halls, felled-tree cells, claims,
// path cells, jobs' wake-ups). Exposed for the tests.
void rebuild_owner_indexes(WorldState& world);
void sync_settlements_with_town_halls(WorldState& world);
void rebuild_felled_tree_index(WorldState& world);

// The face (0-5) of a traveller's file: where the unit stands at `game_time`.
int traveler_face(const protocol::UnitRecord& unit, double game_time);
std::filesystem::path traveler_save_path(const std::filesystem::path& dir, int face);
std::filesystem::path settlement_save_path(const std::filesystem::path& dir, std::uint64_t id);

}  // namespace quarn::server
