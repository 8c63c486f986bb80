// quarn-worldgen --out DIR --seed N [--detail RADIANS] [--max-level L]
// Writes the synthetic planet into DIR (an "assets" folder).
#include <cstdio>
#include <string>
#include <string_view>

#include "quarn/core/env.hpp"
#include "quarn/worldgen/planet.hpp"

int main(int argc, char** argv) {
  quarn::worldgen::PlanetOptions options;
  std::string out;
  auto usage = [] {
    std::fprintf(stderr, "uso: quarn-worldgen --out CARTELLA --seed N [--detail RADIANTI] [--max-level L]\n");
    return 2;
  };
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (i + 1 >= argc) return usage();
    const std::string_view v = argv[++i];
    if (a == "--out") {
      out = v;
    } else if (a == "--seed") {
      auto n = quarn::core::parse_number<std::uint64_t>(v);
      if (!n) return usage();
      options.seed = *n;
    } else if (a == "--detail") {
      auto n = quarn::core::parse_number<double>(v);
      if (!n || *n < 0) return usage();
      options.detail_radius = *n;
    } else if (a == "--max-level") {
      auto n = quarn::core::parse_number<unsigned>(v);
      if (!n || *n < 3 || *n > 10) return usage();
      options.max_level = static_cast<std::uint8_t>(*n);
    } else {
      return usage();
    }
  }
  if (out.empty()) return usage();
  auto r = quarn::worldgen::write_planet(out, options);
  if (!r) {
    std::fprintf(stderr, "quarn-worldgen: %s\n", r.error().what().c_str());
    return 1;
  }
  std::printf("pianeta scritto in %s: %zu mattonelle per strato, %zu fiumi, %zu compositi\n", out.c_str(),
              r->height_tiles, r->rivers, r->composites);
  return 0;
}
