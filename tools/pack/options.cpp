/*
 * Turns the packer's arguments into a PackCommand in one pass from left to right, stopping at the
 * first error. Checks on a single value are made as it is read. Those that span options (the
 * required root, the default output, the choice of key) wait until the loop has ended, so they
 * hold for any order of options.
 */
#include "options.hpp"

#include <set>

#include "quarn/core/env.hpp"
#include "quarn/core/file_io.hpp"

namespace quarn::tools {

core::Result<PackCommand> parse_pack_options(const std::vector<std::string>& args) {
  PackCommand out;
  std::set<std::string> seen;
  bool encrypt = false;
  std::optional<std::filesystem::path> key_file;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h") {
      // Returns before the required options are checked, so the root may be empty: callers must
      // look at help first.
      out.help = true;
      return out;
    }
    // Only option names get here, since the ++i below steps over each value; the same path may
    // thus follow both --root and --out.
    if (!seen.insert(a).second) return core::Error::format("{}: opzione ripetuta", a);
    if (a == "--no-compress") {
      out.options.compress = false;
      continue;
    }
    if (a == "--encrypt") {
      encrypt = true;
      continue;
    }
    if (a != "--root" && a != "--out" && a != "--level" && a != "--key-file") {
      return core::Error::format("opzione sconosciuta: {}", a);
    }
    if (i + 1 >= args.size()) return core::Error::format("{} vuole un valore", a);
    const std::string& v = args[++i];
    if (a == "--root") {
      // With an error code, a path that can't be examined counts as no folder instead of throwing.
      std::error_code ec;
      if (!std::filesystem::is_directory(std::filesystem::path(v) / "assets", ec)) {
        return core::Error::format("--root: «{}» non contiene una cartella assets", v);
      }
      out.root = v;
    } else if (a == "--out") {
      if (v.empty()) return core::Error("--out: percorso vuoto");
      out.out = v;
    } else if (a == "--level") {
      auto n = core::parse_number<int>(v);
      if (!n || *n < vfs::kMinPackLevel || *n > vfs::kMaxPackLevel) {
        return core::Error::format("--level: valore «{}» fuori dall'intervallo {}–{}", v, vfs::kMinPackLevel,
                                   vfs::kMaxPackLevel);
      }
      out.options.level = *n;
    } else {
      key_file = v;
    }
  }
  if (out.root.empty()) return core::Error("--root è obbligatorio");
  if (out.out.empty()) out.out = out.root / "assets.bundle";
  // Both options fill the same key field, so accepting the pair would let one silently replace the
  // other.
  if (encrypt && key_file) return core::Error("--encrypt e --key-file si escludono: usane una");
  if (encrypt) {
    out.options.key = vfs::builtin_bundle_key();
    if (!out.options.key) return core::Error("--encrypt: la chiave della build non è valida (QUARN_BUNDLE_KEY)");
  }
  if (key_file) {
    auto text = core::read_text_file(*key_file);
    if (!text) return core::Error::format("--key-file: {}", text.error().what());
    auto key = vfs::parse_bundle_key(*text);
    if (!key) return core::Error::format("--key-file: «{}»: {}", key_file->string(), key.error().what());
    out.options.key = *key;
  }
  return out;
}

}  // namespace quarn::tools
