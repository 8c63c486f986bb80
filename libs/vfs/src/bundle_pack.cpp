/*
 * Gathers the regular files under a root's assets folder into a list sorted by key, and writes
 * such a list out as one bundle. The bundle is laid down as a blank header, the file contents, the
 * compressed index, and finally the real header over the blank one. With a key set, each content
 * and the index are enciphered under their own random nonce. Everything goes to a temporary file
 * that takes the final name only after a complete, synced write.
 */
#include "quarn/vfs/bundle_pack.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "quarn/core/asset_source.hpp"
#include "quarn/core/file_io.hpp"
#include "quarn/core/zstd_frame.hpp"
#include "quarn/vfs/bundle.hpp"

namespace quarn::vfs {
namespace fs = std::filesystem;
namespace {

// getrandom may return fewer bytes than asked or be interrupted by a signal, so the loop goes on
// until the span is full.
core::Status random_bytes(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return core::Error::format("getrandom: {}", std::strerror(errno));
    }
    done += static_cast<std::size_t>(n);
  }
  return core::ok();
}

// Owns the descriptor and tracks the furthest byte written. The constructor does not report a
// failed open, so is_open() has to be checked before writing.
class Writer {
 public:
  explicit Writer(const fs::path& path) : path_(path), fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)) {}
  ~Writer() {
    if (fd_ >= 0) ::close(fd_);
  }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  bool is_open() const { return fd_ >= 0; }
  std::uint64_t position() const { return pos_; }

  core::Status write_at(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::pwrite(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
      if (n < 0) {
        if (errno == EINTR) continue;
        return core::Error::format("scrittura di {}: {}", path_.string(), std::strerror(errno));
      }
      done += static_cast<std::size_t>(n);
    }
    // Taking the maximum keeps the append position at the end when an earlier part is rewritten,
    // as happens with the header at offset 0.
    pos_ = std::max(pos_, offset + bytes.size());
    return core::ok();
  }
  core::Status append(std::span<const std::uint8_t> bytes) { return write_at(pos_, bytes); }

  core::Status finish() {
    // The exchange leaves -1 behind so the destructor does not close the descriptor a second time.
    // If fsync fails, close is skipped here and the destructor does it.
    if (::fsync(fd_) != 0 || ::close(std::exchange(fd_, -1)) != 0) {
      return core::Error::format("chiusura di {}: {}", path_.string(), std::strerror(errno));
    }
    return core::ok();
  }

 private:
  fs::path path_;
  int fd_;
  std::uint64_t pos_ = 0;
};

core::Status write_all(Writer& w, const std::vector<PackFile>& files, const PackOptions& options) {
  const bool enciphered = options.key.has_value();
  // The header goes last, once the index's place is known.
  std::array<std::uint8_t, kBundleHeaderSize> blank{};
  if (auto st = w.append(blank); !st) return st;

  std::vector<BundleEntry> records;
  records.reserve(files.size());
  for (const PackFile& f : files) {
    auto bytes = core::read_file(f.file);
    if (!bytes) return std::move(bytes).error();
    BundleEntry e;
    e.path = f.key;
    // Must be read before the append below, which moves the position past this content.
    e.offset = w.position();
    // Length of the original file, taken before compression; stored_len further down is what
    // actually lies in the bundle.
    e.file_len = bytes->size();
    std::vector<std::uint8_t> stored = std::move(bytes).value();
    if (options.compress && !stored.empty()) {
      auto packed = core::zstd_compress(stored, options.level);
      if (!packed) return std::move(packed).error().context(f.key);
      // Compression is kept only if it saves at least one byte; otherwise the raw bytes are stored
      // and the flag stays unset.
      if (packed->size() < stored.size()) {
        stored = std::move(packed).value();
        e.compressed = true;
      }
    }
    e.stored_len = stored.size();
    // Enciphering comes after compression, since enciphered bytes no longer compress, and it
    // leaves the length unchanged, so stored_len stays right. A fresh nonce per content keeps the
    // keystream from repeating under the one key.
    if (enciphered) {
      if (auto st = random_bytes(e.nonce); !st) return st;
      apply_bundle_cipher(*options.key, e.nonce, stored);
    }
    if (auto st = w.append(stored); !st) return st;
    records.push_back(std::move(e));
  }

  BundleHeader header;
  header.flags = enciphered ? kBundleFlagEnciphered : 0;
  header.index_offset = w.position();
  // The index is compressed even when options.compress is off, so a reader can count on a zstd
  // frame here.
  auto index = core::zstd_compress(encode_bundle_index(records), options.level);
  if (!index) return std::move(index).error().context("indice");
  if (enciphered) {
    if (auto st = random_bytes(header.nonce); !st) return st;
    apply_bundle_cipher(*options.key, header.nonce, *index);
  }
  header.index_len = index->size();
  if (auto st = w.append(*index); !st) return st;
  if (auto st = w.write_at(0, encode_bundle_header(header)); !st) return st;
  return w.finish();
}

}  // namespace

core::Result<std::vector<PackFile>> collect_pack_files(const fs::path& root) {
  const fs::path assets = root / "assets";
  std::error_code ec;
  if (!fs::is_directory(assets, ec)) return core::Error::format("{} non è una cartella", assets.string());
  std::vector<PackFile> out;
  fs::recursive_directory_iterator it(assets, fs::directory_options::none, ec);
  if (ec) return core::Error::format("{}: {}", assets.string(), ec.message());
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) return core::Error::format("{}: {}", assets.string(), ec.message());
    // is_regular_file follows links, so a link to a file would pass it; the second test leaves
    // such links out.
    if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
    out.push_back({core::asset_lookup_key(it->path().lexically_relative(root)), it->path()});
  }
  // A failed increment turns the iterator into the end iterator, which ends the loop before its
  // own check runs; this one reports the failure.
  if (ec) return core::Error::format("{}: {}", assets.string(), ec.message());
  // Directory order depends on the file system; sorting makes the record order independent of it.
  std::sort(out.begin(), out.end(), [](const PackFile& a, const PackFile& b) { return a.key < b.key; });
  return out;
}

core::Status write_bundle(const fs::path& out, const std::vector<PackFile>& files, const PackOptions& options) {
  if (options.level < kMinPackLevel || options.level > kMaxPackLevel) {
    return core::Error::format("livello zstd {} fuori dall'intervallo {}–{}", options.level, kMinPackLevel, kMaxPackLevel);
  }
  // Staying in the target's folder keeps the rename within one file system, where it replaces the
  // old bundle in one step. The process id keeps two packers running at once from sharing a file.
  const fs::path tmp = out.parent_path() / ("." + out.filename().string() + ".tmp-" + std::to_string(::getpid()));
  core::Status st;
  {
    Writer w(tmp);
    if (!w.is_open()) return core::Error::format("impossibile creare {}: {}", tmp.string(), std::strerror(errno));
    st = write_all(w, files, options);
  }
  if (st && ::rename(tmp.c_str(), out.c_str()) != 0) {
    st = core::Error::format("impossibile rinominare {} in {}: {}", tmp.string(), out.string(), std::strerror(errno));
  }
  // Covers a failed write as well as a failed rename, so no temporary file is left behind; the
  // previous bundle at the target path is untouched.
  if (!st) ::unlink(tmp.c_str());
  return st;
}

}  // namespace quarn::vfs
