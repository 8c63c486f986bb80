/*
 * Rebuilds files from chunks and installs them in two stages. stage_file assembles a file beside
 * its target under a side name, taking chunks from installed files, then from earlier downloads,
 * then from the network, and checks the whole hash. install_staged_files renames the results into
 * place and undoes the swaps if one fails. The chunk index points into the installed files, so
 * staging has to be finished before the first swap changes them. Side files that remain are dealt
 * with by remove_update_leftovers.
 */
#include "quarn/update/apply.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "quarn/core/log.hpp"
#include "quarn/update/chunk.hpp"

namespace quarn::update {
namespace fs = std::filesystem;
namespace {

std::string sys_error() { return std::strerror(errno); }

// Owns one descriptor and closes it on scope exit. Copying is deleted because two owners would
// close the same number twice, and by then it may belong to another open file.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Reads a chunk's bytes at its known place and checks them against its name.
std::optional<std::vector<std::uint8_t>> read_known_chunk(const ChunkLocation& at, const Chunk& c) {
  if (at.len != c.len) return std::nullopt;
  Fd f(::open(at.path.c_str(), O_RDONLY | O_CLOEXEC));
  if (f.fd < 0) return std::nullopt;
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(c.len));
  std::size_t done = 0;
  while (done < bytes.size()) {
    // pread may return fewer bytes than asked, so the loop goes on from done. A result of 0 means
    // the file ends before the chunk does, which counts as not found.
    const ssize_t n = ::pread(f.fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(at.offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    done += static_cast<std::size_t>(n);
  }
  // The file may have changed since it was indexed. A mismatch gives nullopt, not an error, so
  // that assemble_file goes on to its next source.
  if (blake3_hex(bytes) != c.hash) return std::nullopt;
  return bytes;
}

// The rebuilt file. Chunks arrive whole (up to 4 MiB each) and are written as
// they are; a piece repeated later in the same file is read back from it.
class Output {
 public:
  explicit Output(const fs::path& path) : fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)) {}
  bool is_open() const { return fd_.fd >= 0; }
  std::uint64_t position() const { return written_; }

  // Writes the whole span or fails. A short write advances both the span and written_, so
  // position() is the offset at which the next chunk starts.
  core::Status write(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::write(fd_.fd, bytes.data(), bytes.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return core::Error(sys_error());
      }
      bytes = bytes.subspan(static_cast<std::size_t>(n));
      written_ += static_cast<std::uint64_t>(n);
    }
    return core::ok();
  }
  // Syncs before closing, so that the content is flushed before a later rename gives the file its
  // final name. Call it once, after the last write.
  core::Status finish() {
    while (::fsync(fd_.fd) != 0) {
      if (errno != EINTR) return core::Error(sys_error());
    }
    // The exchange leaves -1 behind, so the destructor does not close the descriptor again, even
    // when close reports an error.
    if (::close(std::exchange(fd_.fd, -1)) != 0) return core::Error(sys_error());
    return core::ok();
  }

 private:
  Fd fd_;
  std::uint64_t written_ = 0;
};

bool exists_following_links(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

// Swaps the staged file in. True when the target existed, so that its old
// content now lies under the ".quarn-old" name.
core::Result<bool> swap_in(const fs::path& staged, const fs::path& target) {
  bool had_old = false;
  bool moved_away = false;
  const fs::path old = path_with_suffix(target, kOldSuffix);
  if (exists_following_links(target)) {
    // link refuses a name that already exists, so a copy left by an earlier run is removed first.
    had_old = true;
    ::unlink(old.c_str());
    // With a hard link both names share the old content and the target name stays present until
    // the rename below replaces it in one step.
    if (::link(target.c_str(), old.c_str()) != 0) {
      // A file system without hard links: move the target aside instead (the
      // start-up sweep puts it back should we stop before the next rename).
      if (errno != EPERM && errno != EOPNOTSUPP && errno != EMLINK) {
        return core::Error::format("non riesco a spostare {}: {}", target.string(), sys_error());
      }
      if (::rename(target.c_str(), old.c_str()) != 0) {
        return core::Error::format("non riesco a spostare {}: {}", target.string(), sys_error());
      }
      moved_away = true;
    }
  }
  if (::rename(staged.c_str(), target.c_str()) != 0) {
    // The message is built before the undo calls, as they may overwrite errno. A target that was
    // moved aside is renamed back; a hard-linked one is still in place and only loses its extra
    // name.
    core::Error e = core::Error::format("non riesco a installare {}: {}", target.string(), sys_error());
    if (moved_away) ::rename(old.c_str(), target.c_str());
    else if (had_old) ::unlink(old.c_str());
    return e;
  }
  return had_old;
}

// Every regular file under root, with or without the updater's own files.
core::Result<std::vector<InstalledFile>> walk(const fs::path& root, bool leave_out_side_files) {
  std::vector<InstalledFile> out;
  std::error_code ec;
  if (!fs::exists(root, ec)) return out;
  std::vector<fs::path> stack{root};
  auto warn = [](const fs::path& p, const std::error_code& e) {
    core::log("update")->warn("[update] salto {}: {}", p.string(), e.message());
  };
  while (!stack.empty()) {
    const fs::path dir = std::move(stack.back());
    stack.pop_back();
    fs::directory_iterator it(dir, ec);
    if (ec) {
      if (dir == root) return core::Error::format("{}: {}", dir.string(), ec.message());
      warn(dir, ec);
      continue;
    }
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      const fs::path p = it->path();
      // symlink_status does not follow links, so they are neither listed nor entered, and a link
      // to a parent folder cannot make the walk endless.
      const fs::file_status st = it->symlink_status(ec);
      if (ec) {
        warn(p, ec);
        ec.clear();
        continue;
      }
      if (fs::is_directory(st)) {
        stack.push_back(p);
      } else if (fs::is_regular_file(st)) {
        const std::string name = p.filename().string();
        if (leave_out_side_files &&
            (name == kRecipeFileName || name.ends_with(kOldSuffix) || name.ends_with(kNewSuffix))) {
          continue;
        }
        const auto size = it->file_size(ec);
        if (ec) {
          warn(p, ec);
          ec.clear();
          continue;
        }
        out.push_back({p, size});
      }
    }
    if (ec) {
      warn(dir, ec);
      ec.clear();
    }
  }
  // Directory order varies between file systems. Sorting makes the list repeatable, and with it
  // which of several identical chunks the index keeps.
  std::sort(out.begin(), out.end(), [](const InstalledFile& a, const InstalledFile& b) {
    if (const int c = a.path.compare(b.path); c != 0) return c < 0;
    return a.size < b.size;
  });
  return out;
}

}  // namespace

bool probe_writable(const fs::path& dir) {
  const fs::path p = dir / kWriteTestFileName;
  const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  ::close(fd);
  ::unlink(p.c_str());
  return true;
}

core::Result<std::vector<InstalledFile>> scan_install_dir(const fs::path& root) { return walk(root, true); }

// += extends the last component where / would add a new one: "data.bin" becomes
// "data.bin.quarn-old". The result lies in the same folder, as rename cannot cross file systems.
fs::path path_with_suffix(const fs::path& path, std::string_view suffix) {
  fs::path out = path;
  out += std::string(suffix);
  return out;
}

// Writes the chunks in recipe order. A known copy that fails its check only leads to the next
// source, while a failed download or a wrong hash after it ends the whole file. On failure the
// partial file stays at out for the caller to remove.
core::Status assemble_file(const Recipe& recipe, const FileRecipe& file, const fs::path& out, const LocalChunkIndex& local,
                           ChunkFetcher& fetcher, RepeatedChunkCache& cache, const OnBytes& on_bytes) {
  Output o(out);
  if (!o.is_open()) return core::Error(sys_error());
  for (const Chunk& c : file.chunks) {
    const std::string_view short_name = std::string_view(c.hash).substr(0, 12);
    std::optional<std::vector<std::uint8_t>> bytes;
    if (auto it = local.find(c.hash); it != local.end()) bytes = read_known_chunk(it->second, c);
    if (!bytes) {
      // The cached place may lie in the file being written now. Output keeps no buffer of its own,
      // so its earlier chunks can already be read back.
      if (auto it = cache.find(c.hash); it != cache.end()) bytes = read_known_chunk(it->second, c);
    }
    if (!bytes) {
      auto got = fetch_chunk(fetcher, c.hash, c.len);
      if (!got) {
        return core::Error::format("chunk {} da {}: {}", short_name, chunk_url(recipe, c.hash), got.error().what());
      }
      if (blake3_hex(*got) != c.hash) {
        return core::Error::format("chunk {}: il contenuto non corrisponde al suo nome", short_name);
      }
      if (on_bytes) on_bytes(c.len);
      // Taken before the write, position() is the start of this chunk: after chunks of 100 and 50
      // bytes, the third is recorded at 150. Later files can use the entry too, as long as this
      // one keeps its staged name.
      cache.insert_or_assign(c.hash, ChunkLocation{out, o.position(), c.len});
      bytes = std::move(got).value();
    }
    if (auto st = o.write(*bytes); !st) return st;
  }
  return o.finish();
}

// chmod sets the exact mode, whereas the 0666 given to open is reduced by the umask.
core::Status set_file_mode(const fs::path& path, bool executable) {
  while (::chmod(path.c_str(), executable ? 0755 : 0644) != 0) {
    if (errno != EINTR) return core::Error(sys_error());
  }
  return core::ok();
}

core::Status replace_file(const fs::path& staged, const fs::path& target) {
  auto r = swap_in(staged, target);
  if (!r) return std::move(r).error();
  return core::ok();
}

// Files go first, because rmdir removes only empty folders. Folders then go newest first, as a
// later file may have added one inside an earlier file's: after "a/x" and "a/b/y", "a/b" goes
// before "a". Errors are ignored: a staged name already renamed into place is gone, and a folder
// with other content stays.
void remove_staged_files(const std::vector<StagedFile>& staged) {
  for (const StagedFile& s : staged) ::unlink(s.staged.c_str());
  for (auto it = staged.rbegin(); it != staged.rend(); ++it) {
    for (auto d = it->created_dirs.rbegin(); d != it->created_dirs.rend(); ++d) ::rmdir(d->c_str());
  }
}

core::Status stage_file(const fs::path& install_dir, const Recipe& recipe, const FileRecipe& file,
                        const LocalChunkIndex& local, ChunkFetcher& fetcher, RepeatedChunkCache& cache,
                        const OnBytes& on_bytes, std::vector<StagedFile>& staged) {
  if (crosses_symlink(install_dir, file.path)) {
    return core::Error::format("{}: il percorso passa per un collegamento simbolico", file.path);
  }
  const fs::path target = install_dir / file.path;
  StagedFile mine{path_with_suffix(target, kNewSuffix), target, {}};
  // Collects the parent folders that do not exist yet, outermost first: for "a/b/c.bin" with
  // neither present, "a/b" is found first and "a" is put in front of it. This has to run before
  // create_directories, after which none would be missing.
  for (fs::path d = target.parent_path(); !d.empty() && d != install_dir; d = d.parent_path()) {
    std::error_code ec;
    if (fs::exists(fs::symlink_status(d, ec))) break;
    mine.created_dirs.insert(mine.created_dirs.begin(), d);
  }
  // Every failure from here on removes this file, its folders and what was staged before it.
  auto give_up = [&](core::Error e) {
    // This entry joins the list first so that one cleanup covers it too. The list is then cleared,
    // as its files are gone.
    staged.push_back(std::move(mine));
    remove_staged_files(staged);
    staged.clear();
    return e;
  };
  if (target.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (ec) return give_up(core::Error(ec.message()));
  }
  if (auto st = assemble_file(recipe, file, mine.staged, local, fetcher, cache, on_bytes); !st) {
    return give_up(std::move(st).error());
  }
  // Each chunk was checked alone; hashing the finished file also catches a chunk list that does
  // not add up to the file the recipe names.
  auto hash = hash_file_blake3(mine.staged);
  if (!hash) return give_up(std::move(hash).error());
  if (*hash != file.hash) {
    return give_up(core::Error::format("{}: ricomposto male (hash {}, atteso {})", file.path, *hash, file.hash));
  }
  if (auto st = set_file_mode(mine.staged, file.executable); !st) return give_up(std::move(st).error());
  staged.push_back(std::move(mine));
  return core::ok();
}

// Returns nullopt on success. Old copies are kept through the whole loop because a rollback
// restores from them, and they are not removed here afterwards either.
std::optional<UpdateFailure> install_staged_files(const std::vector<StagedFile>& staged, const Recipe& recipe,
                                                  const fs::path& install_dir, const OnInstall& on_install) {
  const std::size_t n = staged.size();
  std::vector<std::pair<const StagedFile*, bool>> swapped;  // entry, had an old copy
  for (std::size_t i = 0; i < n; ++i) {
    if (on_install) on_install(i, n);
    auto r = swap_in(staged[i].staged, staged[i].target);
    if (r) {
      swapped.emplace_back(&staged[i], *r);
      continue;
    }
    // Put back what was replaced, newest first, and drop what is still staged.
    std::vector<std::string> stuck;
    for (auto it = swapped.rbegin(); it != swapped.rend(); ++it) {
      const fs::path& target = it->first->target;
      // The flag from swap_in picks the undo: renaming the old copy over the target also discards
      // the new file, while a target that did not exist before is deleted.
      const bool ok = it->second ? ::rename(path_with_suffix(target, kOldSuffix).c_str(), target.c_str()) == 0
                                 : ::unlink(target.c_str()) == 0;  // its folders go with the staged files below
      if (!ok) stuck.push_back(fmt::format("{} ({})", target.string(), sys_error()));
    }
    remove_staged_files(staged);
    UpdateFailure f{r.error().what(), !stuck.empty()};
    if (stuck.empty()) {
      f.message += fmt::format("; rimessi com'erano i {} file già sostituiti", swapped.size());
    } else {
      f.message += fmt::format("; non riesco a rimettere com'erano: {}", fmt::join(stuck, ", "));
    }
    return f;
  }
  // Obsolete files go only after the last swap, and the recipe is saved after them, so a run that
  // was rolled back does neither.
  for (const fs::path& p : obsolete_files(recipe, install_dir)) ::unlink(p.c_str());
  if (auto st = save_recipe(recipe, install_dir); !st) return UpdateFailure{st.error().what(), n > 0};
  if (on_install) on_install(n, n);
  return std::nullopt;
}

// Must not run while an update is staging or swapping, since it would take away the side files in
// use.
void remove_update_leftovers(const fs::path& install_dir) {
  auto files = walk(install_dir, false);
  if (!files) return;
  for (const InstalledFile& f : *files) {
    const std::string name = f.path.filename().string();
    if (name.ends_with(kNewSuffix)) {
      ::unlink(f.path.c_str());
    } else if (name.ends_with(kOldSuffix)) {
      fs::path target = f.path;
      target.replace_filename(name.substr(0, name.size() - kOldSuffix.size()));
      struct stat st {};
      // A target that is missing was moved aside and never replaced: put it back.
      if (::lstat(target.c_str(), &st) != 0 && errno == ENOENT) {
        ::rename(f.path.c_str(), target.c_str());
      } else {
        ::unlink(f.path.c_str());
      }
    }
  }
}

}  // namespace quarn::update
