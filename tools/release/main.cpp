// quarn-release: turns a build folder into a release of the update service's store.

#include <cstdio>

#include "options.hpp"

// Parses the options and hands them to build_release, which does the work. Errors go to stderr;
// the help and the closing summary go to stdout.
int main(int argc, char** argv) {
  using namespace quarn;
  auto cmd = tools::parse_release_options(std::vector<std::string>(argv + 1, argv + argc));
  if (!cmd) {
    std::fprintf(stderr, "quarn-release: %s\n%s", cmd.error().what().c_str(), tools::kReleaseUsage);
    // Status 2 means a bad command line, 1 a release that could not be built.
    return 2;
  }
  if (cmd->help) {
    std::fputs(tools::kReleaseUsage, stdout);
    return 0;
  }
  auto r = update::build_release(cmd->build, cmd->store, cmd->options);
  if (!r) {
    std::fprintf(stderr, "quarn-release: %s\n", r.error().what().c_str());
    return 1;
  }
  // The casts make the 64-bit counts match %llu whatever integer type they are declared with.
  std::printf("%s: %zu file, %llu chunk nuovi (%llu byte), %llu già presenti\n", r->recipe_file.c_str(),
              r->recipe.files.size(), static_cast<unsigned long long>(r->chunks_written),
              static_cast<unsigned long long>(r->bytes_written), static_cast<unsigned long long>(r->chunks_present));
  return 0;
}
