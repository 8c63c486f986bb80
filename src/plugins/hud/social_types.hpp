#pragma once
// What other features use of the HUD: the player directory of the social
// panel and the building selected in the HUD.

#include <cstdint>
#include <optional>
#include <vector>

#include "quarn/protocol/server_msg.hpp"

namespace quarn::plugins::hud {

struct SocialUi {
  std::vector<protocol::PlayerDirectoryRow> rows;
  bool rebuild = false;  // set when the rows changed; the panel clears it after redrawing
  bool more_rows = false;  // the directory's next message continues these rows
};

struct SelectedBuilding {
  std::optional<std::uint64_t> id;
};

}  // namespace quarn::plugins::hud
