#pragma once
// Whole-file reads and crash-safe writes. write_file_atomic writes to a
// temporary name beside the target, fsyncs it, renames it over the target and
// fsyncs the folder, so a crash leaves either the old file or the new one.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quarn/core/result.hpp"

namespace quarn::core {

Result<std::vector<std::uint8_t>> read_file(const std::filesystem::path& path);
Result<std::string> read_text_file(const std::filesystem::path& path);

// The player's own files (settings, account, key): whoever can write the
// player's folder may have put anything under those names, so only a regular
// file (a symbolic link to one is followed) of at most `max_bytes` is read; a
// device, a pipe or a folder is refused without reading or waiting.
inline constexpr std::uint64_t kMaxPlayerFileBytes = 1 << 20;
Result<std::vector<std::uint8_t>> read_player_file(const std::filesystem::path& path,
                                                   std::uint64_t max_bytes = kMaxPlayerFileBytes);
Result<std::string> read_player_text_file(const std::filesystem::path& path,
                                          std::uint64_t max_bytes = kMaxPlayerFileBytes);

// Whether a commit syncs the folder after its rename. `Later`: the caller
// writes several files and syncs each folder once at the end (sync_folder);
// until then a crash may keep the old file under the name, never a torn one.
enum class FolderSync : std::uint8_t { Now, Later };

// Creates missing parent folders. The temporary file is removed on failure.
// `mode` is the new file's permission bits (before the umask): 0600 keeps a
// secret readable by its owner alone from the moment it exists.
Status write_file_atomic(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                         unsigned mode = 0644, FolderSync folder = FolderSync::Now);
Status write_file_atomic(const std::filesystem::path& path, std::string_view text, unsigned mode = 0644);

// The same written in pieces: open() creates the temporary, write() appends,
// commit() syncs and renames it over the target. A writer destroyed without a
// successful commit removes its temporary. For outputs too large to hold whole.
class AtomicFileWriter {
 public:
  AtomicFileWriter() = default;
  AtomicFileWriter(const AtomicFileWriter&) = delete;
  AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;
  ~AtomicFileWriter();

  // `mode`: the new file's permission bits, as for write_file_atomic.
  Status open(const std::filesystem::path& path, unsigned mode = 0644);
  Status write(std::span<const std::uint8_t> bytes);
  Status commit(FolderSync folder = FolderSync::Now);

 private:
  Error fail(std::string_view what);
  std::filesystem::path path_;
  std::filesystem::path tmp_;
  int fd_ = -1;
};

// Makes the renames and removals done in `dir` durable. A folder that does not
// exist holds nothing to sync and is no failure.
Status sync_folder(const std::filesystem::path& dir);

// Truncates and writes in place, without the sync: for output that is simply
// made again after a crash (generated trees). Creates missing parent folders.
Status write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

}  // namespace quarn::core
