// Update service replies from arbitrary text: a recipe or a release reply must
// parse or be refused; a recipe that parses is safe to act on and writes back
// to text that parses to the same recipe.
#include <cstdint>
#include <string_view>

#include "quarn/update/chunk.hpp"
#include "quarn/update/recipe.hpp"
#include "quarn/update/update_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quarn::update;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto r = parse_recipe(text)) {
    for (const FileRecipe& f : r->files) {
      if (!check_recipe_path(f.path) || !is_blake3_hex(f.hash)) __builtin_trap();
      std::uint64_t total = 0;
      for (const Chunk& c : f.chunks) {
        if (!is_blake3_hex(c.hash) || c.len == 0 || c.len > kMaxChunkLen) __builtin_trap();
        total += c.len;
      }
      if (total != f.len) __builtin_trap();
    }
    auto again = parse_recipe(write_recipe(*r));
    if (!again || *again != *r) __builtin_trap();
  }
  (void)parse_latest_response(text);
  return 0;
}
