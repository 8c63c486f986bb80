#pragma once
// Felled and regrown trees from the server, for the forests.

#include <cstdint>
#include <variant>
#include <vector>

#include <glm/glm.hpp>

namespace quarn::plugins::trees {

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

// The wind at the camera: written by the weather, read by the tree and crop
// materials and the sky.
struct Wind {
  glm::vec3 direction{0.9438583f, 0.0f, 0.3303504f};
  float strength = 0.16f;
};

}  // namespace quarn::plugins::trees
