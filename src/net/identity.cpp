/*
 * Loads the player's key from its file, or makes and saves one when there is no file. The branch
 * for an existing file never writes a key to it: a usable seed gives the stored identity, anything
 * else a temporary one with the problem's text.
 */
#include "net/identity.hpp"

#include <array>

#include "net/secret_file.hpp"
#include "quarn/core/file_io.hpp"
#include "quarn/core/log.hpp"

namespace quarn::net {

namespace fs = std::filesystem;

LoadedIdentity load_or_create_identity(const fs::path& dir) {
  const fs::path path = dir / kIdentityFile;
  std::error_code ec;
  // symlink_status looks at the link itself, so a link whose target is missing counts as existing
  // and is not taken for a first run.
  const bool exists = fs::exists(fs::symlink_status(path, ec));
  if (exists) {
    // A failure here is only logged; the key is still read.
    if (auto st = restrict_to_owner(path); !st) core::tagged("identity", "{}", st.error().what());
    auto bytes = core::read_player_file(path);
    if (bytes && bytes->size() == 32) {
      std::array<std::uint8_t, 32> seed{};
      std::copy(bytes->begin(), bytes->end(), seed.begin());
      return {protocol::Identity::from_seed(seed), std::nullopt};
    }
    std::string problem = bytes ? fmt::format("{} contiene {} byte invece di 32", path.string(), bytes->size())
                                : bytes.error().what();
    core::tagged("identity", "chiave del giocatore inutilizzabile ({}): il file resta com'è, questa sessione usa una "
                 "chiave temporanea", problem);
    return {protocol::Identity::generate(), std::move(problem)};
  }
  LoadedIdentity fresh{protocol::Identity::generate(), std::nullopt};
  fs::create_directories(dir, ec);  // a failure shows in the write
  // When the save fails the new key still serves this run, with `problem` left empty.
  if (auto st = write_secret_file(path, fresh.keys.seed()); !st) {
    core::tagged("identity", "impossibile salvare la chiave: {}", st.error().what());
  }
  return fresh;
}

}  // namespace quarn::net
