#pragma once
// Navigation cells from the server, for the path debug view, and the view's switch.

#include <vector>

#include "quarn/protocol/server_msg.hpp"

namespace quarn::game::path_debug {

struct NavRegionMsg {
  std::vector<protocol::NavCell> cells;
};

struct PathDebug {
  bool enabled = false;
  bool fine = true;
};

}  // namespace quarn::game::path_debug
