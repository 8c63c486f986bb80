/*
 * Reads the release builder's arguments from left to right into a ReleaseCommand and stops at the
 * first error. Apart from help, an option takes one value, which is checked as soon as it is read.
 * Whether the required ones are present is settled only after the loop, from the set of names
 * seen.
 */
#include "options.hpp"

#include <set>

#include "quarn/update/http.hpp"
#include "quarn/update/semver.hpp"

namespace quarn::tools {

core::Result<ReleaseCommand> parse_release_options(const std::vector<std::string>& args) {
  ReleaseCommand out;
  std::set<std::string> seen;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h") {
      // Leaves at once, perhaps with required fields still empty; the caller must test help before
      // using the rest.
      out.help = true;
      return out;
    }
    if (a != "--build" && a != "--store" && a != "--version" && a != "--chunk-base" && a != "--platform") {
      return core::Error::format("opzione sconosciuta: {}", a);
    }
    if (!seen.insert(a).second) return core::Error::format("{}: opzione ripetuta", a);
    if (i + 1 >= args.size()) return core::Error::format("{} vuole un valore", a);
    const std::string& v = args[++i];
    if (a == "--build") {
      std::error_code ec;
      if (!std::filesystem::is_directory(v, ec)) return core::Error::format("--build: «{}» non è una cartella", v);
      out.build = v;
    } else if (a == "--store") {
      if (v.empty()) return core::Error("--store: percorso vuoto");
      out.store = v;
    } else if (a == "--version") {
      if (!update::parse_semver(v)) {
        return core::Error::format("--version: «{}» non è una versione semantica (MAJOR.MINOR.PATCH[-pre][+build])", v);
      }
      out.options.version = v;
    } else if (a == "--chunk-base") {
      if (!update::is_https_url(v)) return core::Error::format("--chunk-base: «{}» non è un indirizzo https://", v);
      out.options.chunk_base = v;
    } else {
      if (v.empty()) return core::Error("--platform: nome vuoto");
      out.options.platform = v;
    }
  }
  // The first one absent in this order is named: with --build alone, the error speaks of --store.
  // --platform isn't listed, so without it the default of ReleaseOptions stands.
  for (const char* required : {"--build", "--store", "--version", "--chunk-base"}) {
    if (!seen.contains(required)) return core::Error::format("{} è obbligatorio", required);
  }
  return out;
}

}  // namespace quarn::tools
