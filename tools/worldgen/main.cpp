// quarn-worldgen --out DIR [--seed N] [--detail RADIANS] [--max-level L] [--replace]
// Writes the synthetic planet into DIR (an "assets" folder).
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <numbers>
#include <string>
#include <string_view>

#include "quarn/core/log.hpp"
#include "quarn/tools/cli.hpp"
#include "quarn/worldgen/output_folder.hpp"

namespace {

using namespace quarn;

// Planets larger than this on disk are refused: at --max-level 10 the whole
// sphere would take tens of gigabytes and hours.
constexpr std::uint64_t kDiskLimit = 4'000'000'000;

// The ranges and defaults in this text repeat the limits in parse() and the initial values of
// PlanetOptions, so a change on one side has to be made on the other too.
constexpr const char* kUsage =
    "uso: quarn-worldgen --out CARTELLA [--seed N] [--detail RADIANTI] [--max-level L] [--replace]\n"
    "  --out CARTELLA       dove scrivere il pianeta (atlas/ e composites/); vuota o nuova\n"
    "  --seed N             seme (0–18446744073709551615, predefinito 1)\n"
    "  --detail RADIANTI    raggio della regione raffinata attorno al punto di partenza (0–π, predefinito 0.25)\n"
    "  --max-level L        livello più fine delle mattonelle (3–10, predefinito 6)\n"
    "  --replace            sostituisce per intero un pianeta già presente in CARTELLA\n"
    "  --help               questo aiuto\n";

struct Options {
  std::string out;
  worldgen::PlanetOptions planet;
  bool replace = false;
  bool help = false;
};

// Stops at --help, so options after it are not looked at and --out is not required. Otherwise the
// first bad argument ends the parse with an error, and an option given twice keeps its last value.
core::Result<Options> parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "--help" || a == "-h") {
      o.help = true;
      return o;
    }
    if (a == "--replace") {
      o.replace = true;
      continue;
    }
    if (a != "--out" && a != "--seed" && a != "--detail" && a != "--max-level")
      return core::Error::format("opzione sconosciuta: {}", a);
    if (i + 1 >= argc) return core::Error::format("{} vuole un valore", a);
    const std::string_view v = argv[++i];
    // Without this a forgotten value would swallow the next option: `--out --replace` would name a
    // folder "--replace". A single dash passes, so "-5" goes on to the number check.
    if (v.starts_with("--")) return core::Error::format("{} vuole un valore, non l'opzione {}", a, v);
    core::Status st;
    if (a == "--out") {
      if (v.empty()) return core::Error("--out vuole una cartella, non un testo vuoto");
      o.out = v;
    } else if (a == "--seed") {
      st = tools::read_number<std::uint64_t>(a, v, 0, std::numeric_limits<std::uint64_t>::max(), o.planet.seed);
    } else if (a == "--detail") {
      st = tools::read_number(a, v, 0.0, std::numbers::pi, o.planet.detail_radius);
    } else {
      unsigned level = 0;
      // Read as unsigned and narrowed afterwards: 3 to 10 fits in eight bits, and after a failed
      // read the value does not matter, because the check of `st` below drops the options.
      st = tools::read_number(a, v, 3u, 10u, level);
      o.planet.max_level = static_cast<std::uint8_t>(level);
    }
    if (!st) return std::move(st).error();
  }
  if (o.out.empty()) return core::Error("--out è obbligatorio (es. --out assets)");
  return o;
}

std::string gigabytes(std::uint64_t bytes) { return fmt::format("{:.1f} GB", static_cast<double>(bytes) / 1e9); }

}  // namespace

// Exit codes: 0 for a written planet or --help, 2 for bad options or a planet over the disk limit,
// 1 when the writing itself fails.
int main(int argc, char** argv) {
  core::init_logging_from_env();
  auto opts = parse(argc, argv);
  if (!opts) {
    std::fprintf(stderr, "quarn-worldgen: %s\nquarn-worldgen --help elenca le opzioni.\n", opts.error().what().c_str());
    return 2;
  }
  if (opts->help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  const std::size_t tiles = worldgen::planet_tile_count(opts->planet);
  // 488281 tiles per layer come to 3,999,997,952 bytes and pass; one more is refused. The whole
  // sphere at level 8 has 524286 tiles, about 4.3 GB, and so stops here, before any folder is
  // created.
  const std::uint64_t bytes = tiles * worldgen::kDiskBytesPerTile;
  if (bytes > kDiskLimit) {
    std::fprintf(stderr,
                 "quarn-worldgen: --detail %g --max-level %u scriverebbe %zu mattonelle per strato, circa %s su disco "
                 "(al massimo %s): riduci --detail o --max-level\n",
                 opts->planet.detail_radius, unsigned{opts->planet.max_level}, tiles, gigabytes(bytes).c_str(),
                 gigabytes(kDiskLimit).c_str());
    return 2;
  }

  // A line every few seconds on long runs; short ones stay quiet.
  const auto start = std::chrono::steady_clock::now();
  auto last = start;
  // Runs on the writing threads and changes `last` without a lock of its own, which works because
  // write_planet makes these calls one at a time. The captured locals outlive the calls, since
  // write_planet joins its threads before it returns.
  opts->planet.progress = [&](std::size_t done, std::size_t total) {
    const auto now = std::chrono::steady_clock::now();
    if (now - last < std::chrono::seconds(3)) return;
    last = now;
    core::tagged("worldgen", "{} di {} mattonelle per strato ({} %), {:.0f} s", done, total, done * 100 / total,
                 std::chrono::duration<double>(now - start).count());
  };
  auto r = worldgen::write_planet_folder(opts->out, opts->planet, opts->replace);
  if (!r) {
    std::fprintf(stderr, "quarn-worldgen: %s\n", r.error().what().c_str());
    return 1;
  }
  std::printf("pianeta scritto in %s: %zu mattonelle per strato, %zu fiumi, %zu compositi\n", opts->out.c_str(),
              r->height_tiles, r->rivers, r->composites);
  return 0;
}
