// Balance text from a server, and the same text as a patch: whatever reads
// must write back to text that reads to an equal balance.
#include "quarn/protocol/balance/json.hpp"
#include "quarn/protocol/balance/patch.hpp"

using namespace quarn::protocol::balance;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto b = balance_from_json_text(text)) {
    auto again = balance_from_json_text(balance_to_json(*b));
    if (!again || !(*again == *b)) __builtin_trap();
  }
  if (auto p = patch_balance(default_balance(), text)) {
    auto again = balance_from_json_text(balance_to_json(*p));
    if (!again || !(*again == *p)) __builtin_trap();
  }
  return 0;
}
