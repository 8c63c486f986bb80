#include "net/secret_file.hpp"

#include "quarn/core/file_io.hpp"

namespace quarn::net {

namespace fs = std::filesystem;

core::Status restrict_to_owner(const fs::path& path) {
  std::error_code ec;
  // Only a regular file: a link to a device (or a pipe) must not have its target's mode changed.
  const fs::file_status st = fs::status(path, ec);
  if (ec || !fs::is_regular_file(st)) return core::ok();
  constexpr fs::perms kOthers = fs::perms::group_all | fs::perms::others_all;
  if ((st.permissions() & kOthers) == fs::perms::none) return core::ok();
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, ec);
  if (ec) return core::Error::format("impossibile restringere i permessi di {}: {}", path.string(), ec.message());
  return core::ok();
}

core::Status write_secret_file(const fs::path& path, std::span<const std::uint8_t> bytes) {
  // The old content is replaced, but it must not stay readable while that happens.
  if (auto st = restrict_to_owner(path); !st) return st;
  return core::write_file_atomic(path, bytes, 0600);
}

core::Status write_secret_file(const fs::path& path, std::string_view text) {
  return write_secret_file(
      path, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace quarn::net
