/*
 * Reads, checks and writes the recipe that lists a release's files with their chunks, and compares
 * it with an install folder. parse_recipe works down through read_file_recipe and read_chunk and
 * stops at the first error, so a Recipe it returns has passed the checks of all three.
 * load_local_recipe gives obsolete_files the recipe kept in the install folder, and plan_update
 * joins that result with file_is_current to size the work. Obsolete files have to be worked out
 * before save_recipe replaces the kept recipe.
 */
#include "quarn/update/recipe.hpp"

#include <fmt/format.h>

#include <unordered_set>

#include "json_fields.hpp"
#include "quarn/core/file_io.hpp"
#include "quarn/core/json/writer.hpp"
#include "quarn/update/chunk.hpp"

namespace quarn::update {
namespace fs = std::filesystem;
namespace {

// Names reserved for the updater inside the install folder. A recipe file with one of them would
// collide with the kept recipe, the write test or a file carrying the new or old suffix.
bool is_side_file_name(std::string_view name) {
  return name == kRecipeFileName || name == kWriteTestFileName || name.ends_with(kNewSuffix) ||
         name.ends_with(kOldSuffix);
}

core::Result<Chunk> read_chunk(const core::json::Value& v, std::string_view text) {
  if (auto st = check_object(v, text, "a chunk"); !st) return std::move(st).error();
  Chunk c;
  auto hash = string_field(v, "hash", text);
  if (!hash) return std::move(hash).error();
  c.hash = std::move(hash).value();
  auto len = unsigned_field<std::uint64_t>(v, "len", text);
  if (!len) return std::move(len).error();
  c.len = *len;
  if (!is_blake3_hex(c.hash)) return json_error(fmt::format("hash di chunk non valido: {:?}", c.hash), text, v.begin + 1);
  if (c.len == 0 || c.len > kMaxChunkLen) {
    return json_error(fmt::format("chunk di {} byte (ammessi 1–{})", c.len, kMaxChunkLen), text, v.begin + 1);
  }
  return c;
}

core::Result<FileRecipe> read_file_recipe(const core::json::Value& v, std::string_view text) {
  if (auto st = check_object(v, text, "a file"); !st) return std::move(st).error();
  FileRecipe f;
  auto path = string_field(v, "path", text);
  if (!path) return std::move(path).error();
  f.path = std::move(path).value();
  auto len = unsigned_field<std::uint64_t>(v, "len", text);
  if (!len) return std::move(len).error();
  f.len = *len;
  auto hash = string_field(v, "hash", text);
  if (!hash) return std::move(hash).error();
  f.hash = std::move(hash).value();
  // An absent key leaves FileRecipe's default. A null is not taken as absent here, unlike in
  // optional_string: its type is not Bool, so it is an error.
  if (const core::json::Value* x = v.find("executable")) {
    if (x->type != core::json::Type::Bool) return json_error(core::json::invalid_type(*x, "a boolean"), text, x->begin + 1);
    f.executable = x->boolean;
  }
  auto chunks = required(v, "chunks", text);
  if (!chunks) return std::move(chunks).error();
  if (!(*chunks)->is_array()) return json_error(core::json::invalid_type(**chunks, "a sequence"), text, (*chunks)->begin + 1);
  std::uint64_t total = 0;
  for (const auto& item : (*chunks)->items) {
    auto c = read_chunk(item, text);
    if (!c) return std::move(c).error();
    total += c->len;  // at most 4 MiB each: no overflow before the check below trips
    // Stops once the chunks outgrow the file, so a long list is not read to its end. The
    // comparison of total with f.len below turns this early exit into an error. With len 100 and
    // chunks of 60, 60 and 10, the loop ends at 120.
    if (total > f.len) break;
    f.chunks.push_back(std::move(c).value());
  }
  if (auto st = check_recipe_path(f.path); !st) return json_error(st.error().what(), text, v.begin + 1);
  if (!is_blake3_hex(f.hash)) return json_error(fmt::format("{}: hash non valido: {:?}", f.path, f.hash), text, v.begin + 1);
  if (total != f.len) {
    return json_error(fmt::format("{}: i chunk sommano a {} byte, il file ne ha {}", f.path, total, f.len), text,
                      v.begin + 1);
  }
  return f;
}

}  // namespace

// Folder names obey the same rules as the file name. Refusing a leading slash, empty parts and `.`
// or `..` keeps install_dir / path below install_dir as written; links on disk are the concern of
// crosses_symlink.
core::Status check_recipe_path(std::string_view path) {
  auto bad = [&](std::string_view why) { return core::Error::format("percorso {:?} non ammesso: {}", std::string(path), why); };
  if (path.empty()) return bad("vuoto");
  if (path.front() == '/') return bad("assoluto");
  if (path.find('\0') != std::string_view::npos) return bad("contiene NUL");
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = path.find('/', start);
    // In `bin//game` the first slash is at 3 and gives `bin`; start becomes 4, the next slash is
    // also at 4, and the part is empty. A trailing slash ends the same way.
    const std::string_view part = path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (part.empty()) return bad("parte vuota");
    if (part == "." || part == "..") return bad("parte . o ..");
    if (is_side_file_name(part)) return bad("nome riservato all'aggiornamento");
    if (slash == std::string_view::npos) return core::ok();
    start = slash + 1;
  }
}

core::Result<Recipe> parse_recipe(std::string_view text) {
  auto root = parse_json_object(text);
  if (!root) return std::move(root).error();
  Recipe r;
  auto rv = unsigned_field<std::uint32_t>(*root, "recipeVersion", text);
  if (!rv) return std::move(rv).error();
  r.recipe_version = *rv;
  for (auto [key, field] : {std::pair{"version", &r.version}, {"platform", &r.platform}, {"chunkBase", &r.chunk_base}}) {
    auto s = string_field(*root, key, text);
    if (!s) return std::move(s).error();
    *field = std::move(s).value();
  }
  auto files = required(*root, "files", text);
  if (!files) return std::move(files).error();
  if (!(*files)->is_array()) return json_error(core::json::invalid_type(**files, "a sequence"), text, (*files)->begin + 1);
  std::unordered_set<std::string_view> paths;
  std::unordered_set<std::string_view> folders;
  r.files.reserve((*files)->items.size());
  for (const auto& item : (*files)->items) {
    auto f = read_file_recipe(item, text);
    if (!f) return std::move(f).error();
    r.files.push_back(std::move(f).value());
  }
  // Both sets hold views into r.files, so they are filled after the last push_back: moving a
  // FileRecipe with a short path could move the characters too.
  for (const FileRecipe& f : r.files) {
    const std::string_view p = f.path;
    if (!paths.insert(p).second) return core::Error::format("percorso {:?} elencato due volte", f.path);
    // Collects each parent folder: `a/b/c` adds `a` and `a/b`.
    for (std::size_t slash = p.find('/'); slash != std::string_view::npos; slash = p.find('/', slash + 1)) {
      folders.insert(p.substr(0, slash));
    }
  }
  // Needs its own pass, because file `a` may be listed before or after `a/b`, and folders is
  // complete once the first loop has ended.
  for (const FileRecipe& f : r.files) {
    if (folders.contains(f.path)) return core::Error::format("percorso {:?} è sia un file sia una cartella", f.path);
  }
  return r;
}

// The text must stay readable by parse_recipe, which build_release and load_local_recipe run on
// it. Key order is fixed and no spaces are added, so equal recipes give equal text. Doubled braces
// are fmt's escape for a single one.
std::string write_recipe(const Recipe& r) {
  using core::json::quote;
  std::string out = fmt::format("{{\"recipeVersion\":{},\"version\":{},\"platform\":{},\"chunkBase\":{},\"files\":[",
                                r.recipe_version, quote(r.version), quote(r.platform), quote(r.chunk_base));
  for (std::size_t i = 0; i < r.files.size(); ++i) {
    const FileRecipe& f = r.files[i];
    if (i) out += ',';
    out += fmt::format("{{\"path\":{},\"len\":{},\"hash\":{},\"executable\":{},\"chunks\":[", quote(f.path), f.len,
                       quote(f.hash), f.executable ? "true" : "false");
    for (std::size_t k = 0; k < f.chunks.size(); ++k) {
      if (k) out += ',';
      out += fmt::format("{{\"hash\":{},\"len\":{}}}", quote(f.chunks[k].hash), f.chunks[k].len);
    }
    out += "]}";
  }
  out += "]}";
  return out;
}

// A file that can't be read and one that doesn't parse both give none; obsolete_files then lists
// nothing for deletion.
std::optional<Recipe> load_local_recipe(const fs::path& install_dir) {
  auto text = core::read_text_file(install_dir / kRecipeFileName);
  if (!text) return std::nullopt;
  auto r = parse_recipe(*text);
  if (!r) return std::nullopt;
  return std::move(r).value();
}

core::Status save_recipe(const Recipe& recipe, const fs::path& install_dir) {
  const std::string text = write_recipe(recipe);
  // Atomically: the kept recipe is what tells the next update which files to delete.
  return core::write_file_atomic(install_dir / kRecipeFileName, text);
}

// Tests the folders between install_dir and the file, not install_dir itself nor the last part.
// For `a/b/c` it looks at `a`, then `a/b`. A folder that doesn't exist is not a link, so the walk
// goes on.
bool crosses_symlink(const fs::path& install_dir, std::string_view relative_path) {
  fs::path at = install_dir;
  const fs::path rel(relative_path);
  for (auto it = rel.begin(); it != rel.end(); ++it) {
    if (std::next(it) == rel.end()) break;  // the file itself
    at /= *it;
    std::error_code ec;
    if (fs::is_symlink(fs::symlink_status(at, ec))) return true;
  }
  return false;
}

std::vector<fs::path> obsolete_files(const Recipe& recipe, const fs::path& install_dir) {
  std::vector<fs::path> out;
  auto kept = load_local_recipe(install_dir);
  if (!kept) return out;
  std::unordered_set<std::string_view> now;
  for (const FileRecipe& f : recipe.files) now.insert(f.path);
  for (const FileRecipe& f : kept->files) {
    // A path through a linked folder may lead outside the install, so it stays off the list even
    // when the new recipe has dropped it.
    if (now.contains(f.path) || crosses_symlink(install_dir, f.path)) continue;
    const fs::path p = install_dir / f.path;
    std::error_code ec;
    if (fs::exists(p, ec)) out.push_back(p);
  }
  return out;
}

bool file_is_current(const fs::path& install_dir, const FileRecipe& file) {
  const fs::path p = install_dir / file.path;
  std::error_code ec;
  const auto size = fs::file_size(p, ec);
  // The size is the cheap test and spares hashing a file that can't match. A missing file sets ec.
  // A file whose hash can't be made also counts as not current.
  if (ec || size != file.len) return false;
  auto hash = hash_file_blake3(p);
  return hash && *hash == file.hash;
}

UpdatePlan plan_update(const Recipe& recipe, const fs::path& install_dir, const LocalChunkIndex& local) {
  UpdatePlan plan;
  std::unordered_set<std::string_view> download;
  for (std::size_t i = 0; i < recipe.files.size(); ++i) {
    const FileRecipe& f = recipe.files[i];
    if (file_is_current(install_dir, f)) continue;
    ++plan.files_to_rebuild;
    // Indexes into recipe.files, so the plan has meaning only beside this same recipe.
    plan.rebuild.push_back(i);
    for (const Chunk& c : f.chunks) {
      // Bytes to fetch are counted once per distinct hash. If a 100-byte chunk occurs twice and is
      // not in local, the first adds 100 to download_bytes and the second 100 to reused_bytes.
      if (local.contains(c.hash) || !download.insert(c.hash).second) {
        plan.reused_bytes += c.len;
      } else {
        plan.download_bytes += c.len;
      }
    }
  }
  plan.obsolete_count = obsolete_files(recipe, install_dir).size();
  return plan;
}

}  // namespace quarn::update
