/*
 * Turns a build folder into a release in the store: chunk files named by their hash, plus one
 * recipe for the version. It lists and sorts the files, cuts and hashes each in a single read,
 * then checks the recipe text by parsing it back. The recipe is written after the chunks, so a run
 * that fails earlier leaves chunks but no new recipe.
 */
#include "quarn/update/release.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include <algorithm>

#include "quarn/core/blake3.hpp"
#include "quarn/core/file_io.hpp"
#include "quarn/update/chunk.hpp"
#include "quarn/update/http.hpp"
#include "quarn/update/semver.hpp"

namespace quarn::update {
namespace fs = std::filesystem;

core::Result<ReleaseSummary> build_release(const fs::path& build_dir, const fs::path& store, const ReleaseOptions& options) {
  if (!parse_semver(options.version)) return core::Error::format("versione {:?} non è una versione semantica", options.version);
  if (!is_https_url(options.chunk_base)) return core::Error::format("indirizzo dei chunk {:?} non https", options.chunk_base);
  std::error_code ec;
  if (!fs::is_directory(build_dir, ec)) return core::Error::format("{} non è una cartella", build_dir.string());

  std::vector<fs::path> files;
  // The increment reports through ec, which ends the loop; the test after it tells a failed walk
  // from a finished one.
  for (fs::recursive_directory_iterator it(build_dir, ec), end; !ec && it != end; it.increment(ec)) {
    // Looks at the entry itself, not at a link's target, so links can be refused.
    const fs::file_status st = it->symlink_status(ec);
    if (ec) break;
    if (fs::is_symlink(st)) return core::Error::format("{}: collegamento simbolico non ammesso", it->path().string());
    if (fs::is_regular_file(st)) files.push_back(it->path());
    else if (!fs::is_directory(st)) return core::Error::format("{}: non è un file regolare", it->path().string());
  }
  if (ec) return core::Error::format("{}: {}", build_dir.string(), ec.message());
  // Directory order is unspecified; sorting gives the same tree the same recipe.
  std::sort(files.begin(), files.end());

  ReleaseSummary out;
  Recipe& r = out.recipe;
  r.recipe_version = 1;
  r.version = options.version;
  r.platform = options.platform;
  r.chunk_base = options.chunk_base;
  // True while no write has failed. The callback returns nothing, so it parks the first error
  // here, later chunks are not written, and the error is returned once chunk_file ends.
  core::Status failed;
  for (const fs::path& p : files) {
    FileRecipe f;
    f.path = p.lexically_relative(build_dir).generic_string();
    if (auto st = check_recipe_path(f.path); !st) return std::move(st).error();
    struct stat sb {};
    if (::stat(p.c_str(), &sb) != 0) return core::Error::format("{}: stat non riuscito", p.string());
    // An execute bit for owner, group or others is enough.
    f.executable = (sb.st_mode & 0111) != 0;
    // The chunks come in file order: the whole file's hash is made on the same read.
    core::Blake3 whole;
    auto chunked = chunk_file(p, kUpdateChunking, [&](std::uint64_t, std::span<const std::uint8_t> bytes) {
      whole.update(bytes);
      Chunk c{blake3_hex(bytes), bytes.size()};
      f.len += c.len;
      // Hash `ab12…` is stored as chunks/ab/ab12…
      const fs::path at = store / "chunks" / c.hash.substr(0, 2) / c.hash;
      std::error_code exists_ec;
      // The name is the content's hash, so an existing file needs no rewrite. A chunk repeated
      // within the build is counted as present from its second occurrence.
      if (fs::exists(at, exists_ec)) {
        ++out.chunks_present;
      } else if (failed) {
        if (auto st = core::write_file_atomic(at, bytes); !st) failed = std::move(st);
        ++out.chunks_written;
        out.bytes_written += c.len;
      }
      f.chunks.push_back(std::move(c));
    });
    if (!chunked) return std::move(chunked).error();
    if (!failed) return std::move(failed).error();
    f.hash = core::to_hex(whole.finalize());
    r.files.push_back(std::move(f));
  }
  const std::string text = write_recipe(r);
  // What the client will read: a recipe it would refuse is not published.
  if (auto back = parse_recipe(text); !back) return std::move(back).error().context("ricetta prodotta");
  out.recipe_file = store / "recipes" / (options.version + ".json");
  if (auto st = core::write_file_atomic(out.recipe_file, text); !st) return std::move(st).error();
  return out;
}

}  // namespace quarn::update
