#pragma once
// Felled and regrown trees from the server, for the forests.

#include <cstdint>
#include <variant>
#include <vector>

namespace quarn::plugins::trees {

// "/treepick": fell the drawn tree nearest to the camera's focus.
struct TreePickCommand {};

struct TreesMsg {
  struct Reset {};
  struct Felled {
    std::vector<std::uint64_t> ids;
  };
  struct Regrown {
    std::vector<std::uint64_t> ids;
  };
  std::variant<Reset, Felled, Regrown> value;
};

}  // namespace quarn::plugins::trees
