// quarn-pack: packs an asset folder into a bundle, for tests and builds.

#include <cstdio>

#include "options.hpp"

// Parses the options, collects the files under the root, then writes the bundle. A failed stage
// prints its error and ends the run, so nothing is written unless the first two succeed.
int main(int argc, char** argv) {
  using namespace quarn;
  auto cmd = tools::parse_pack_options(std::vector<std::string>(argv + 1, argv + argc));
  if (!cmd) {
    std::fprintf(stderr, "quarn-pack: %s\n%s", cmd.error().what().c_str(), tools::kPackUsage);
    // Status 2 means a bad command line, 1 a failure while collecting or writing.
    return 2;
  }
  if (cmd->help) {
    std::fputs(tools::kPackUsage, stdout);
    return 0;
  }
  auto files = vfs::collect_pack_files(cmd->root);
  if (!files) {
    std::fprintf(stderr, "quarn-pack: %s\n", files.error().what().c_str());
    return 1;
  }
  if (auto st = vfs::write_bundle(cmd->out, *files, cmd->options); !st) {
    std::fprintf(stderr, "quarn-pack: %s\n", st.error().what().c_str());
    return 1;
  }
  std::printf("%s: %zu file%s\n", cmd->out.c_str(), files->size(), cmd->options.key ? ", cifrato" : "");
  return 0;
}
