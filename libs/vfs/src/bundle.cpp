/*
 * Reads packed bundles: open_bundle checks the header, deciphers, decompresses and decodes the
 * index, builds the key and folder tables, and then maps the file. Reads look a record up in those
 * tables, copy its stored bytes, and undo the cipher and the compression in that order. Offsets
 * and lengths found in the file are compared with its size or a fixed ceiling before memory is
 * taken for them. The header and index encoders are the writing side of the same layout, so a
 * change to one side needs the same change in the other.
 */
#include "quarn/vfs/bundle.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

#include "quarn/core/asset_source.hpp"
#include "quarn/core/utf8.hpp"
#include "quarn/core/zstd_frame.hpp"


namespace quarn::vfs {
namespace {

// Each byte is widened before its shift: as a plain int, a top byte of 0x80 or more shifted by 24
// would reach the sign bit. Bytes 38 00 00 00 give 56.
std::uint32_t le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
std::uint64_t le64(const std::uint8_t* p) { return le32(p) | static_cast<std::uint64_t>(le32(p + 4)) << 32; }
void put_le(std::uint8_t* p, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Reads exactly out.size() bytes at `offset`: an interrupted read is retried,
// a short one continued; the end of the file first is an error.
core::Status read_exact_at(int fd, std::uint64_t offset, std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    // The offset is passed with each call and the descriptor's own position is not used, so
    // threads sharing one descriptor do not disturb each other.
    const ssize_t n = ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return core::Error(std::strerror(errno));
    }
    if (n == 0) return core::Error("failed to fill whole buffer");
    done += static_cast<std::size_t>(n);
  }
  return core::ok();
}

// The decompressor's words without our own "zstd: " prefix.
std::string zstd_reason(const core::Error& e) {
  std::string s = e.what();
  if (s.starts_with("zstd: ")) s.erase(0, 6);
  return s;
}

// A cursor over the index body. pos_ never passes the end of the body, so the subtraction that
// gives the remaining bytes cannot wrap.
class IndexReader {
 public:
  explicit IndexReader(std::span<const std::uint8_t> body) : body_(body) {}

  // Seven bits per byte, lowest group first, with the high bit set while more follow: AC 02 gives
  // 44 + (2 << 7) = 300.
  core::Result<std::uint64_t> varint() {
    std::uint64_t v = 0;
    for (int i = 0; i < 10; ++i) {
      if (pos_ >= body_.size()) return eof();
      const std::uint8_t b = body_[pos_++];
      // The tenth byte is shifted by 63, where one bit is left, so a value above 1 would lose
      // bits.
      if (i == 9 && b > 1) return core::Error::format("varint oltre i 64 bit alla posizione {}", pos_ - 1);
      v |= static_cast<std::uint64_t>(b & 0x7f) << (7 * i);
      if ((b & 0x80) == 0) return v;
    }
    return core::Error::format("varint di oltre 10 byte alla posizione {}", pos_ - 1);
  }
  core::Result<std::span<const std::uint8_t>> bytes(std::uint64_t n) {
    // Compares n with what is left instead of adding it to pos_, since a huge length could make
    // that sum wrap. The span returned points into the body and copies nothing.
    if (n > body_.size() - pos_) return eof();
    auto out = body_.subspan(pos_, static_cast<std::size_t>(n));
    pos_ += static_cast<std::size_t>(n);
    return out;
  }
  std::size_t remaining() const { return body_.size() - pos_; }
  std::size_t pos() const { return pos_; }

 private:
  core::Error eof() const { return core::Error::format("dati finiti alla posizione {}", body_.size()); }
  std::span<const std::uint8_t> body_;
  std::size_t pos_ = 0;
};

// A record takes at least this many bytes: four one-byte varints, the flag, the nonce.
constexpr std::size_t kMinRecordBytes = 4 + 1 + 16;

// Reads the fields in the order encode_bundle_index writes them. The first failure ends the
// record, and its error gives the place or the bad value.
core::Result<BundleEntry> decode_record(IndexReader& r) {
  BundleEntry e;
  auto path_len = r.varint();
  if (!path_len) return std::move(path_len).error();
  auto path = r.bytes(*path_len);
  if (!path) return std::move(path).error();
  e.path.assign(path->begin(), path->end());
  if (!core::is_valid_utf8(e.path)) return core::Error::format("chiave non UTF-8 prima della posizione {}", r.pos());
  // Taken as they stand: this function does not know the file, so bundle_read_record checks them
  // against its size.
  for (std::uint64_t* field : {&e.offset, &e.stored_len, &e.file_len}) {
    auto v = r.varint();
    if (!v) return std::move(v).error();
    *field = *v;
  }
  auto flag = r.bytes(1);
  if (!flag) return std::move(flag).error();
  // Anything but 0 or 1 is refused, which also helps to notice an index that is out of step or was
  // deciphered with the wrong key.
  if ((*flag)[0] > 1) return core::Error::format("campo compressed {} non valido (0 o 1)", (*flag)[0]);
  e.compressed = (*flag)[0] == 1;
  auto nonce = r.bytes(16);
  if (!nonce) return std::move(nonce).error();
  std::memcpy(e.nonce.data(), nonce->data(), 16);
  return e;
}

// The loop body runs at least once, so 0 still takes one byte. 300 becomes AC 02: the low seven
// bits, 2C, with the high bit set, then 2.
void add_varint(std::vector<std::uint8_t>& out, std::uint64_t v) {
  do {
    std::uint8_t b = v & 0x7f;
    v >>= 7;
    if (v != 0) b |= 0x80;
    out.push_back(b);
  } while (v != 0);
}

}  // namespace

std::array<std::uint8_t, kBundleHeaderSize> encode_bundle_header(const BundleHeader& h) {
  std::array<std::uint8_t, kBundleHeaderSize> out{};
  std::memcpy(out.data(), kBundleMagic.data(), 8);
  put_le(&out[8], h.version, 4);
  put_le(&out[12], h.flags, 4);
  put_le(&out[16], h.index_offset, 8);
  put_le(&out[24], h.index_len, 8);
  // The fields before this end at byte 32. Bytes 32 to 39 are the reserved ones and stay zero from
  // the initialisation, and the nonce fills 40 to 55.
  std::memcpy(&out[40], h.nonce.data(), 16);
  return out;
}

core::Result<std::vector<BundleEntry>> decode_bundle_index(std::span<const std::uint8_t> body) {
  IndexReader r(body);
  auto count = r.varint();
  if (!count) return std::move(count).error();
  // The count is not trusted for memory: no more records than the bytes can hold.
  if (*count > r.remaining() / kMinRecordBytes) {
    // Dividing the bytes left avoids a product that could overflow. With 42 bytes left at most two
    // records of 21 bytes fit, so a count of 3 is refused.
    return core::Error::format("{} voci annunciate in {} byte", *count, r.remaining());
  }
  std::vector<BundleEntry> out;
  out.reserve(static_cast<std::size_t>(*count));
  for (std::uint64_t i = 0; i < *count; ++i) {
    auto e = decode_record(r);
    if (!e) return std::move(e).error();
    out.push_back(std::move(e).value());
  }
  return out;
}

// Writes the records in the order given, without checking or sorting them; the offsets must
// already be final.
std::vector<std::uint8_t> encode_bundle_index(std::span<const BundleEntry> records) {
  std::vector<std::uint8_t> out;
  add_varint(out, records.size());
  for (const BundleEntry& e : records) {
    add_varint(out, e.path.size());
    out.insert(out.end(), e.path.begin(), e.path.end());
    add_varint(out, e.offset);
    add_varint(out, e.stored_len);
    add_varint(out, e.file_len);
    out.push_back(e.compressed ? 1 : 0);
    out.insert(out.end(), e.nonce.begin(), e.nonce.end());
  }
  return out;
}

// The source gives up its descriptor and mapping, so its destructor releases nothing. The size is
// copied along because munmap needs it.
Bundle::Bundle(Bundle&& o) noexcept
    : path_(std::move(o.path_)),
      fd_(std::exchange(o.fd_, -1)),
      file_size_(o.file_size_),
      map_(std::exchange(o.map_, nullptr)),
      key_(o.key_),
      entries_(std::move(o.entries_)),
      dirs_(std::move(o.dirs_)) {}

Bundle& Bundle::operator=(Bundle&& o) noexcept {
  if (this != &o) {
    // The old mapping has to go before file_size_ is overwritten, since its length is the old
    // size. The self-assignment test keeps the object from releasing what it is about to take.
    if (map_) ::munmap(const_cast<std::uint8_t*>(map_), static_cast<std::size_t>(file_size_));
    if (fd_ >= 0) ::close(fd_);
    path_ = std::move(o.path_);
    fd_ = std::exchange(o.fd_, -1);
    file_size_ = o.file_size_;
    map_ = std::exchange(o.map_, nullptr);
    key_ = o.key_;
    entries_ = std::move(o.entries_);
    dirs_ = std::move(o.dirs_);
  }
  return *this;
}

// Also cleans up after a failed open_bundle: each early return there destroys the half-built
// Bundle, which already owns the descriptor.
Bundle::~Bundle() {
  if (map_) ::munmap(const_cast<std::uint8_t*>(map_), static_cast<std::size_t>(file_size_));
  if (fd_ >= 0) ::close(fd_);
}

core::Result<Bundle> open_bundle(const std::filesystem::path& path, std::optional<BundleKey> key) {
  Bundle b;
  b.path_ = path;
  b.fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (b.fd_ < 0) return core::Error::format("apertura bundle {}: {}", path.string(), std::strerror(errno));
  struct stat st{};
  if (::fstat(b.fd_, &st) != 0) return core::Error(std::strerror(errno));
  b.file_size_ = static_cast<std::uint64_t>(st.st_size);

  std::array<std::uint8_t, kBundleHeaderSize> raw{};
  // A file shorter than the 56-byte header fails here, before its magic is looked at.
  if (auto ok = read_exact_at(b.fd_, 0, raw); !ok) return std::move(ok).error();
  if (std::memcmp(raw.data(), kBundleMagic.data(), 8) != 0) return core::Error("non è un bundle Quarn (magic errato)");
  const std::uint32_t version = le32(&raw[8]);
  if (version != kBundleVersion) return core::Error::format("versione bundle {}, attesa {}", version, kBundleVersion);
  // For a plain bundle the given key is ignored and key_ stays empty, and that is what the later
  // reads test to decide whether to decipher.
  if (le32(&raw[12]) & kBundleFlagEnciphered) {
    if (!key) return core::Error::format("{} è cifrato ma non è stata fornita una chiave", path.string());
    b.key_ = key;
  }
  const std::uint64_t index_offset = le64(&raw[16]);
  const std::uint64_t index_len = le64(&raw[24]);
  BundleNonce nonce;
  std::memcpy(nonce.data(), &raw[40], 16);

  // An index that the file cannot hold ends where reading it would: before any memory is taken for it.
  if (index_offset > b.file_size_ || index_len > b.file_size_ - index_offset) {
    // The offset is checked first, so the subtraction cannot wrap. In a file of 1000 bytes, offset
    // 900 with length 200 fails because only 100 bytes are left.
    return core::Error("failed to fill whole buffer");
  }
  if (index_len > kMaxBundleIndexStored) {
    return core::Error::format("indice di {} byte, oltre il limite di {}", index_len, kMaxBundleIndexStored);
  }
  // The index, its records and its folders are bounded above, yet may still be
  // more than this machine can give: a bundle that cannot be held is refused.
  try {
    std::vector<std::uint8_t> stored(static_cast<std::size_t>(index_len));
    if (auto ok = read_exact_at(b.fd_, index_offset, stored); !ok) return std::move(ok).error();
    // Deciphering must come before decompression, as the stored bytes are an enciphered zstd
    // stream. Counter mode does not detect a wrong key: it just yields noise, which shows up as a
    // broken stream or index. Hence the question about the key in both messages below.
    if (b.key_) apply_bundle_cipher(*b.key_, nonce, stored);
    auto body = core::zstd_decompress(stored, kMaxBundleIndexBody);
    if (!body) return core::Error::format("indice illeggibile (chiave sbagliata?): {}", zstd_reason(body.error()));
    auto records = decode_bundle_index(*body);
    if (!records) return core::Error::format("indice malformato (chiave sbagliata?): {}", records.error().what());

    for (BundleEntry& e : *records) {
      // The key is copied first because moving the record also moves its path, which must stay
      // filled in for error texts.
      std::string k = e.path;
      b.entries_.insert_or_assign(std::move(k), std::move(e));
    }
    // Each folder of a key is named whole, so a deep key costs its depth times its
    // length: the names stored are bounded like the index itself. A walk up stops
    // at the first folder already known, since its ancestors are known too.
    std::uint64_t dir_bytes = 0;
    // "assets/ui/a.png" is filed under "assets/ui", that folder under "assets", and "assets" under
    // the root "". This counts (15 + 9) + (9 + 6) + 6 = 45 bytes. A following "assets/ui/b.png"
    // adds 24 and stops at "assets/ui", which is already listed. The tables are thus built from
    // the keys alone, and a bundle without records has no root folder either.
    for (const auto& [k, e] : b.entries_) {
      std::size_t n = k.size();
      for (;;) {
        const std::size_t slash = std::string_view(k).substr(0, n).rfind('/');
        const std::size_t parent = slash == std::string_view::npos ? 0 : slash;
        if (!b.dirs_[k.substr(0, parent)].insert(k.substr(0, n)).second) break;
        dir_bytes += n + parent;
        if (dir_bytes > kMaxBundleIndexBody) {
          return core::Error::format("indice malformato: cartelle per oltre {} byte in tutto", kMaxBundleIndexBody);
        }
        if (slash == std::string_view::npos) break;
        n = slash;
      }
    }
  } catch (const std::bad_alloc&) {
    return core::Error::format("memoria insufficiente per l'indice di {} byte", index_len);
  }
  // Reads copy out of the mapping: no system call and no second copy per read.
  // A file that cannot be mapped (or a size beyond the address space) is read
  // with positioned reads instead.
  if (b.file_size_ > 0 && b.file_size_ <= std::numeric_limits<std::size_t>::max()) {
    // Mapped whole from offset 0, so a record's offset can be added to map_ directly. A failure is
    // no error: map_ stays null and reads use the descriptor, which is why it is kept open.
    void* m = ::mmap(nullptr, static_cast<std::size_t>(b.file_size_), PROT_READ, MAP_SHARED, b.fd_, 0);
    if (m != MAP_FAILED) b.map_ = static_cast<const std::uint8_t*>(m);
  }
  return b;
}

core::Result<std::vector<std::uint8_t>> bundle_read_entry(const Bundle& bundle, std::string_view key) {
  auto it = bundle.entries().find(key);
  if (it == bundle.entries().end()) return core::Error(std::string(key));
  return bundle_read_record(bundle, it->second);
}

// Checks the declared lengths, copies the stored bytes, deciphers and decompresses them, then
// compares the result with the declared length. It changes nothing in the bundle, and the bytes
// returned belong to the caller.
core::Result<std::vector<std::uint8_t>> bundle_read_record(const Bundle& bundle, const BundleEntry& e) {
  const std::string_view key = e.path;
  // Lengths from the index are checked against the file and a sane ceiling before
  // any memory is taken for them.
  if (e.offset > bundle.file_size_ || e.stored_len > bundle.file_size_ - e.offset) {
    // The same wrap-free comparison as for the index. It also keeps the pointer arithmetic on the
    // mapping below within the file.
    return core::Error::format("{}: failed to fill whole buffer", key);
  }
  if (e.file_len > kMaxBundleFileLen) {
    return core::Error::format("{}: {} byte dichiarati, oltre il limite di {}", key, e.file_len, kMaxBundleFileLen);
  }
  try {
    std::vector<std::uint8_t> data;
    if (bundle.map_) {
      const std::uint8_t* at = bundle.map_ + e.offset;
      // A copy of its own is needed because the cipher works in place and the mapping is
      // read-only.
      data.assign(at, at + e.stored_len);
    } else {
      data.resize(static_cast<std::size_t>(e.stored_len));
      if (auto ok = read_exact_at(bundle.fd_, e.offset, data); !ok) {
        return core::Error::format("{}: {}", key, ok.error().what());
      }
    }
    // Each record has its own nonce, so one file can be deciphered without reading the others.
    if (bundle.key_) apply_bundle_cipher(*bundle.key_, e.nonce, data);
    if (e.compressed) {
      bool longer = false;
      // The declared length caps the output, so a small stored file cannot expand without limit.
      auto out = core::zstd_decompress(data, static_cast<std::size_t>(e.file_len), &longer);
      // Tested before the general failure so that output beyond the declared length gets its own
      // message instead of a zstd one.
      if (longer) {
        return core::Error::format("{}: più di {} byte letti, {} attesi (bundle corrotto o chiave sbagliata)", key,
                                   e.file_len, e.file_len);
      }
      if (!out) return core::Error::format("{}: zstd {}", key, zstd_reason(out.error()));
      data = std::move(out).value();
    }
    // Catches decompressed data that came out short, and a file stored uncompressed whose stored
    // and declared lengths differ.
    if (data.size() != e.file_len) {
      return core::Error::format("{}: {} byte letti, {} attesi (bundle corrotto o chiave sbagliata)", key, data.size(),
                                 e.file_len);
    }
    return data;
  } catch (const std::bad_alloc&) {
    return core::Error::format("{}: memoria insufficiente per {} byte", key, e.file_len);
  }
}

// Children come back as full keys: "assets/ui" lists "assets/ui/a.png", not "a.png". The order is
// that of the set, and subfolders appear among the files without any mark.
std::optional<std::vector<std::string>> bundle_list_dir(const Bundle& bundle, std::string_view key) {
  auto it = bundle.dirs().find(key);
  if (it == bundle.dirs().end()) return std::nullopt;
  return std::vector<std::string>(it->second.begin(), it->second.end());
}

std::string bundle_key_of_path(const std::filesystem::path& path) { return core::asset_lookup_key(path); }

}  // namespace quarn::vfs
