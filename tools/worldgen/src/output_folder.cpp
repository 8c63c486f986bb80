/*
 * Builds a planet in a temporary sibling folder and swaps it into place by renaming. The target is
 * checked first, so a refusal comes before anything is created on disk. Only after write_planet
 * has succeeded is an old planet moved aside, the new one renamed to the target and the old one
 * deleted, in that order. Each error path removes the temporary folder, and a failed swap tries to
 * put the old planet back.
 */
#include "quarn/worldgen/output_folder.hpp"

#include <unistd.h>

#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace quarn::worldgen {
namespace {
namespace fs = std::filesystem;

// What write_planet puts into its folder.
bool planet_entry(const fs::path& name) { return name == "atlas" || name == "composites"; }

// A new empty folder beside `target` (on the same file system, so that it can
// be renamed over it), with the usual permissions.
core::Result<fs::path> sibling_folder(const fs::path& target, std::string_view role) {
  // create_directory returns false without an error when the folder already exists, and then the
  // next number is tried. The process id keeps runs going on at the same time apart.
  for (int n = 0; n < 1000; ++n) {
    const fs::path p =
        target.parent_path() / fmt::format(".{}.quarn-worldgen-{}-{}-{}", target.filename().string(), role, ::getpid(), n);
    std::error_code ec;
    if (fs::create_directory(p, ec)) return p;
    if (ec) return core::Error::format("cartella {} non creata: {}", p.string(), ec.message());
  }
  return core::Error::format("nessuna cartella temporanea libera accanto a {}", target.string());
}

}  // namespace

core::Result<PlanetSummary> write_planet_folder(const fs::path& out_dir, const PlanetOptions& options, bool replace) {
  std::error_code ec;
  fs::path target = fs::absolute(out_dir, ec).lexically_normal();
  if (target.filename().empty()) target = target.parent_path();  // "assets/"
  if (ec || target.filename().empty() || target == target.root_path())
    return core::Error::format("--out {}: non è una cartella utilizzabile", out_dir.string());

  bool occupied = false;
  // Does not follow links, so a dangling link counts as existing and is refused below as not a
  // folder, instead of passing for a missing target.
  const fs::file_status status = fs::symlink_status(target, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) {
    return core::Error::format("--out {}: {}", out_dir.string(), ec.message());
  }
  ec.clear();
  if (fs::exists(status)) {
    if (!fs::is_directory(target, ec)) return core::Error::format("--out {}: esiste e non è una cartella", out_dir.string());
    // If the folder cannot be opened the loop body never runs and `ec` stays set, so it is tested
    // after the loop; otherwise an unreadable folder would look empty.
    for (const auto& entry : fs::directory_iterator(target, ec)) {
      occupied = true;
      if (!replace) break;
      if (!planet_entry(entry.path().filename())) {
        return core::Error::format(
            "--out {} --replace: la cartella contiene «{}», che non fa parte di un pianeta; non la sostituisco "
            "(scegli una cartella vuota o che contenga solo atlas e composites)",
            out_dir.string(), entry.path().filename().string());
      }
    }
    if (ec) return core::Error::format("--out {}: cartella illeggibile ({})", out_dir.string(), ec.message());
    if (occupied && !replace) {
      return core::Error::format(
          "--out {}: la cartella non è vuota; le nuove mattonelle si mescolerebbero alle vecchie "
          "(--replace la sostituisce per intero)",
          out_dir.string());
    }
  }
  fs::create_directories(target.parent_path(), ec);
  if (ec) return core::Error::format("--out {}: cartella non creata ({})", out_dir.string(), ec.message());

  auto fresh = sibling_folder(target, "nuovo");
  if (!fresh) return std::move(fresh).error();
  auto summary = write_planet(*fresh, options);
  if (!summary) {
    fs::remove_all(*fresh, ec);
    return summary;
  }
  // Move the old planet aside, the new one in, then delete the old one.
  std::optional<fs::path> old;
  if (occupied) {
    auto aside = sibling_folder(target, "vecchio");
    if (!aside) {
      fs::remove_all(*fresh, ec);
      return std::move(aside).error();
    }
    fs::rename(target, *aside, ec);
    if (ec) {
      fs::remove_all(*fresh, ec);
      // Plain remove deletes only an empty folder, which is all that is expected here, since the
      // old planet never got moved into it.
      fs::remove(*aside, ec);
      return core::Error::format("--out {}: il pianeta vecchio non si sposta ({})", out_dir.string(), ec.message());
    }
    old = *aside;
  }
  // rename() also replaces an empty target folder.
  fs::rename(*fresh, target, ec);
  if (ec) {
    // Copied now because the two calls below overwrite `ec`.
    const std::string why = ec.message();
    if (old) fs::rename(*old, target, ec);
    fs::remove_all(*fresh, ec);
    return core::Error::format("--out {}: il pianeta nuovo non si sposta al suo posto ({})", out_dir.string(), why);
  }
  // A failure here is not reported: the new planet is already in place, so the run counts as a
  // success.
  if (old) fs::remove_all(*old, ec);
  return summary;
}

}  // namespace quarn::worldgen
