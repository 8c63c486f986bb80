// Program entry. The game client is assembled here as its parts land; until
// then it reports what it is and exits.

#include <cstdio>

#include "quarn/core/log.hpp"
#include "quarn/vfs/asset_source.hpp"

int main(int argc, char** argv) {
  (void)argc;
  (void)argv;
  // First of all: where the assets come from (and the working directory with them).
  quarn::core::tagged_line("asset", quarn::vfs::init_asset_source());
  quarn::core::init_logging_from_env();
  std::puts("Quarn 0.1.0: the game client is not assembled yet; see README.md.");
  return 0;
}
