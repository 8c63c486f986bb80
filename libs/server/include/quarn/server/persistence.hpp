#pragma once
// The world's save directory: incremental writes of the files whose data
// changed, the all-or-nothing load at start (older layouts converted on the
// fly), and what the start does with a save that cannot be read.
//
// A save runs in three steps so that the world lock is held only while the
// files are encoded: `take_save` (world lock held) encodes the marked files
// and clears their marks, `write_save_files` (no lock) writes them, and
// `mark_unwritten` (world lock held) marks again what could not be written.
// The server's `save_world` runs them one save at a time; the load runs at
// start-up on a world no other task sees yet.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "quarn/core/result.hpp"
#include "quarn/server/save_format.hpp"
#include "quarn/server/world_state.hpp"

namespace quarn::server {

// Writes one file of a save: through a temporary file beside it, synced
// before it is renamed over the target; the folder is synced by the caller
// (`write_save_files` once per folder, after the last file). The server's
// writer (`ServerHooks::write_save_file`) unless a test replaces it.
using SaveFileWriter = std::function<core::Status(const std::filesystem::path&, std::span<const std::uint8_t>)>;
core::Status write_save_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

// Which mark a file of a save clears, and sets again when it is not written.
struct SaveMark {
  enum class Kind : std::uint8_t { World, Overlays, Settlement, Travellers };
  Kind kind = Kind::World;
  std::uint64_t settlement = 0;  // Kind::Settlement only
  bool operator==(const SaveMark&) const = default;
};

// One file of a save, encoded.
struct SaveFile {
  std::filesystem::path path;
  std::optional<std::vector<std::uint8_t>> bytes;  // none: the file goes (a settlement that no longer exists)
  SaveMark mark;
};

// What one save writes, taken from the world in one lock section, so that the
// files show one moment of it: "world.qsave", "overlays.qsave", the
// settlements' files, then the six travellers' files, each only when marked.
struct SaveBatch {
  std::vector<SaveFile> files;
  // A file that could not be encoded ended the taking: it and every file
  // after it stay marked, and the save reports this failure.
  core::Status encoded;
};

// World lock held: encodes the files whose marks are set and clears exactly
// those marks (what the world marks afterwards waits for the next save).
SaveBatch take_save(WorldState& world, const std::filesystem::path& dir);

// How far the writing of a batch went: its first `files` files are on disk
// (or removed); `status` is the write failure that stopped it, else the
// batch's encoding failure.
struct SaveWritten {
  std::size_t files = 0;
  core::Status status;
};
// No lock held: writes the batch's files in order with `write`; a file
// without bytes is removed (a failure to remove is ignored, it may never have
// been written). The first failure ends the call. Every folder written to is
// synced at the end; a failed folder sync leaves the whole batch unwritten.
SaveWritten write_save_files(const SaveBatch& batch, const SaveFileWriter& write);

// World lock held: sets again the marks of the batch's files from index
// `from` on, those that were not written, so that the next save writes them.
void mark_unwritten(WorldState& world, const SaveBatch& batch, std::size_t from);

// The three steps in a row, for a world that no other task shares (tools,
// tests, benchmarks): the marked files written, the marks of what was not
// written set again. The first failure ends the call.
core::Status write_save(WorldState& world, const std::filesystem::path& dir,
                        const SaveFileWriter& write = write_save_file);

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

// Removes the temporaries (".NAME.tmp-PID-N") that earlier runs left in the
// save directory and its settlement and traveller folders (a save killed
// while writing); each is logged. Called at start, before this process writes
// anything: a temporary is kept only while a process of its id runs this same
// program (another server on the folder). Returns those removed.
std::vector<std::filesystem::path> sweep_stale_temporaries(const std::filesystem::path& dir);

// What the start does with a save whose world file cannot be read.
enum class UnreadableWorld : std::uint8_t {
  Refuse,    // the server does not start (the default: nothing is moved)
  StartNew,  // the save is set aside and a new world starts (the operator asked)
};

// The start's load: the save read into `world` with `load` (the server's
// `load_save` hook) when there is one. An unreadable overlay, settlement or
// traveller file was set aside alone by the load; an unreadable world file is
// an error, unless `unreadable` says to set the save aside and leave it for a
// new world (an error then only when it could not be set aside: the server
// must not start, or its saves would overwrite it). Roster and chat log are
// the caller's.
using SaveLoader = std::function<core::Status(WorldState&, const std::filesystem::path&)>;
core::Status load_world_at_start(WorldState& world, const std::filesystem::path& save_path, const SaveLoader& load,
                                 UnreadableWorld unreadable = UnreadableWorld::Refuse);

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
