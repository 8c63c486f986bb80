#pragma once
// Navigation cells from the server, for the path debug view.

#include <vector>

#include "quarn/protocol/server_msg.hpp"

namespace quarn::game::path_debug {

struct NavRegionMsg {
  std::vector<protocol::NavCell> cells;
};

}  // namespace quarn::game::path_debug
