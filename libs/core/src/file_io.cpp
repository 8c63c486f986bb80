/*
 * Reads whole files into memory and writes them either in place or through a temporary that
 * replaces the target in one rename. Failures come back as Result or Status values whose text
 * includes the system's reason. The atomic path runs open, write any number of times, then commit;
 * until the rename succeeds the old target is untouched, and an abandoned writer deletes its
 * temporary. Reads with a size limit also insist on a regular file.
 */
#include "quarn/core/file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <utility>

namespace quarn::core {
namespace fs = std::filesystem;

namespace {

// Reads errno, so it must run before any other call that could overwrite it.
Error errno_error(std::string_view what, const fs::path& path) {
  return Error::format("{} {}: {}", what, path.string(), std::strerror(errno));
}

// Sole owner of a descriptor, closed on every return path; copying is deleted because two owners
// would close it twice. A negative value means nothing is held.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Hands the descriptor to the caller and leaves -1, so the destructor will not close it again.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

template <typename Out>
Result<Out> read_all(const fs::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return errno_error("impossibile aprire", path);
  Out out;
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      // A signal arrived before any data was read; nothing is lost by trying again.
      if (errno == EINTR) continue;
      return errno_error("impossibile leggere", path);
    }
    if (n == 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  return out;
}

// Writes every byte, retrying short writes and interruptions; false with errno set.
bool write_all(int fd, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// A folder that already exists is not an error for create_directories.
Status create_parent(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return Error::format("impossibile creare la cartella {}: {}", dir.string(), ec.message());
  return ok();
}

// A bare file name has an empty parent path, which could not be opened or created as a folder.
fs::path parent_or_here(const fs::path& path) { return path.has_parent_path() ? path.parent_path() : fs::path("."); }

}  // namespace

Result<std::vector<std::uint8_t>> read_file(const fs::path& path) {
  return read_all<std::vector<std::uint8_t>>(path);
}

Result<std::string> read_text_file(const fs::path& path) { return read_all<std::string>(path); }

// max_bytes is inclusive: a file of exactly that size is read, one byte more is refused.
Result<std::vector<std::uint8_t>> read_player_file(const fs::path& path, std::uint64_t max_bytes) {
  // O_NONBLOCK: opening a pipe would otherwise wait for a writer.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) return errno_error("impossibile aprire", path);
  struct stat st {};
  // Asks about the open descriptor, not the path, so the checks hold for the very file that is
  // read even if the path is replaced meanwhile.
  if (::fstat(fd.get(), &st) != 0) return errno_error("impossibile leggere", path);
  if (!S_ISREG(st.st_mode)) return Error::format("{} non è un file regolare", path.string());
  const auto too_long = [&] { return Error::format("{} supera il limite di {} byte", path.string(), max_bytes); };
  // Refuses an oversized file before reading any of it; the loop below repeats the check on the
  // bytes actually read.
  if (static_cast<std::uint64_t>(st.st_size) > max_bytes) return too_long();
  std::vector<std::uint8_t> out;
  std::uint8_t buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno_error("impossibile leggere", path);
    }
    if (n == 0) break;
    // The file may have grown since fstat.
    if (out.size() + static_cast<std::size_t>(n) > max_bytes) return too_long();
    out.insert(out.end(), buf, buf + n);
  }
  return out;
}

Result<std::string> read_player_text_file(const fs::path& path, std::uint64_t max_bytes) {
  auto bytes = read_player_file(path, max_bytes);
  if (!bytes) return std::move(bytes).error();
  return std::string(bytes->begin(), bytes->end());
}

// Cleans up after a writer that was never committed. After commit or fail, fd_ is -1 and tmp_ is
// empty, so nothing happens.
AtomicFileWriter::~AtomicFileWriter() {
  if (fd_ >= 0) ::close(fd_);
  if (!tmp_.empty()) ::unlink(tmp_.c_str());
}

// The message is built first, because close and unlink may change errno and clearing tmp_ would
// lose the name.
Error AtomicFileWriter::fail(std::string_view what) {
  Error e = errno_error(what, tmp_);
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  ::unlink(tmp_.c_str());
  tmp_.clear();
  return e;
}

Status AtomicFileWriter::open(const fs::path& path, unsigned mode) {
  const fs::path dir = parent_or_here(path);
  if (auto st = create_parent(dir); !st) return st;
  // Unique per process and call, so concurrent writers never share a temporary.
  static std::atomic<unsigned> counter{0};
  path_ = path;
  // The temporary sits beside the target since rename cannot cross file systems. For "a/b.json" in
  // process 42 the first name is "a/.b.json.tmp-42-0".
  tmp_ = dir / fmt::format(".{}.tmp-{}-{}", path.filename().string(), ::getpid(), counter++);
  fd_ = ::open(tmp_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd_ < 0) {
    Error e = errno_error("impossibile creare", tmp_);
    // No file was created, so the destructor must have nothing to unlink.
    tmp_.clear();
    return e;
  }
  return ok();
}

Status AtomicFileWriter::write(std::span<const std::uint8_t> bytes) {
  if (fd_ < 0) return Error("scrittura su un file non aperto");
  if (!write_all(fd_, bytes)) return fail("impossibile scrivere");
  return ok();
}

// The order matters: the data is synced before the rename, so after a crash the target name does
// not point at content that never reached the disk.
Status AtomicFileWriter::commit(FolderSync folder) {
  if (fd_ < 0) return Error("scrittura su un file non aperto");
  if (::fsync(fd_) != 0) return fail("impossibile sincronizzare");
  // fd_ becomes -1 before the result is known, so fail() does not close the same descriptor twice.
  if (::close(std::exchange(fd_, -1)) != 0) return fail("impossibile chiudere");
  if (::rename(tmp_.c_str(), path_.c_str()) != 0) {
    Error e = errno_error("impossibile rinominare in", path_);
    ::unlink(tmp_.c_str());
    tmp_.clear();
    return e;
  }
  // The temporary's name no longer exists after the rename; clearing it keeps the destructor from
  // unlinking it.
  tmp_.clear();
  // The rename itself may not survive a crash until the folder is synced; the caller can do that
  // once for many files with sync_folder.
  if (folder == FolderSync::Later) return ok();
  Fd dfd(::open(parent_or_here(path_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dfd.get() >= 0) ::fsync(dfd.get());  // best effort: the data itself is already durable
  return ok();
}

Status sync_folder(const fs::path& dir) {
  Fd dfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dfd.get() < 0) {
    // A folder that does not exist has no entries to make durable.
    if (errno == ENOENT) return ok();
    return errno_error("impossibile aprire la cartella", dir);
  }
  if (::fsync(dfd.get()) != 0) return errno_error("impossibile sincronizzare la cartella", dir);
  return ok();
}

// An early return leaves no temporary behind, because the failing step or the writer's destructor
// removes it.
Status write_file_atomic(const fs::path& path, std::span<const std::uint8_t> bytes, unsigned mode,
                         FolderSync folder) {
  AtomicFileWriter out;
  if (auto st = out.open(path, mode); !st) return st;
  if (auto st = out.write(bytes); !st) return st;
  return out.commit(folder);
}

// Not atomic: the target is truncated first, so a failure midway leaves it partly written.
Status write_file(const fs::path& path, std::span<const std::uint8_t> bytes) {
  if (auto st = create_parent(parent_or_here(path)); !st) return st;
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (fd.get() < 0) return errno_error("impossibile creare", path);
  if (!write_all(fd.get(), bytes)) return errno_error("impossibile scrivere", path);
  // Closed by hand because close can report a delayed write error, which the destructor would
  // drop.
  if (::close(fd.release()) != 0) return errno_error("impossibile chiudere", path);
  return ok();
}

Status write_file_atomic(const fs::path& path, std::string_view text, unsigned mode) {
  return write_file_atomic(
      path, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), mode);
}

}  // namespace quarn::core
