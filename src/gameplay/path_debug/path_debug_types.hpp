#pragma once
// Navigation cells from the server, for the path debug view, and the view's switch.

#include <cstdint>
#include <vector>

#include "quarn/protocol/server_msg.hpp"

namespace quarn::game::path_debug {

struct NavRegionMsg {
  std::vector<protocol::NavCell> cells;
};

// "/walkable [fine|coarse]": 0 coarse, 1 fine, 2 toggle.
struct WalkableCommand {
  std::uint8_t grid = 2;
};

struct PathDebug {
  bool enabled = false;
  bool fine = true;
};

}  // namespace quarn::game::path_debug
