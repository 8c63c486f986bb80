// quarn-modelgen --out DIR
// Writes the synthetic models, animation clips and texture atlas into DIR (an
// "assets" folder): the files the game reads for units, tools, rocks,
// buildings and trees.
#include <cstdio>
#include <string>
#include <string_view>

#include "quarn/modelgen/models.hpp"

int main(int argc, char** argv) {
  std::string out;
  auto usage = [](const char* why) {
    std::fprintf(stderr, "quarn-modelgen: %s\nuso: quarn-modelgen --out CARTELLA\n", why);
    return 2;
  };
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a != "--out") return usage(("opzione sconosciuta: " + std::string(a)).c_str());
    if (i + 1 >= argc) return usage("--out: manca la cartella");
    out = argv[++i];
    if (out.empty()) return usage("--out: la cartella non può essere vuota");
  }
  if (out.empty()) return usage("--out è obbligatoria");
  auto r = quarn::modelgen::write_models(out);
  if (!r) {
    std::fprintf(stderr, "quarn-modelgen: %s\n", r.error().what().c_str());
    return 1;
  }
  std::printf("modelli scritti in %s: %zu modelli, %zu animazioni\n", out.c_str(), r->models, r->animations);
  return 0;
}
