// quarn-soundgen --out DIR [--espeak]
// Writes the synthetic sounds (ambient loops, music, voices, job sounds) into
// DIR (an "assets" folder) as Ogg Vorbis files.
#include <cstdio>
#include <string>
#include <string_view>

#include "quarn/soundgen/sounds.hpp"

int main(int argc, char** argv) {
  std::string out;
  quarn::soundgen::Options options;
  auto usage = [](const std::string& why) {
    std::fprintf(stderr, "quarn-soundgen: %s\nuso: quarn-soundgen --out CARTELLA [--espeak]\n", why.c_str());
    return 2;
  };
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "--espeak") {
      options.espeak = true;
      continue;
    }
    if (a != "--out") return usage("opzione sconosciuta: " + std::string(a));
    if (i + 1 >= argc) return usage("--out: manca la cartella");
    out = argv[++i];
    if (out.empty()) return usage("--out: la cartella non può essere vuota");
  }
  if (out.empty()) return usage("--out è obbligatoria");
  auto r = quarn::soundgen::write_sounds(out, options);
  if (!r) {
    std::fprintf(stderr, "quarn-soundgen: %s\n", r.error().what().c_str());
    return 1;
  }
  std::printf("suoni scritti in %s: %zu file, %.0f s\n", out.c_str(), r->files, r->seconds);
  return 0;
}
