#pragma once
// The loading screen's state: the server's last world-preparation report, the
// percentage last sent to the server and whether loading has chosen its next
// state. The network pump resets it when a join is accepted.

#include <array>
#include <cstdint>
#include <optional>

#include "quarn/protocol/server_msg.hpp"

namespace quarn::game::loading {

struct LoadStatus {
  // Rivers, veins, fine navigation grid, coarse grid and quadtree.
  std::optional<std::array<protocol::PrepStage, 4>> prep;
  std::optional<std::uint8_t> sent;
  bool finished = false;
};

}  // namespace quarn::game::loading
