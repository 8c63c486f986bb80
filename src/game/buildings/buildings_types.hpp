#pragma once
// What other features use of the buildings: their server messages and model handles.

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "game/model_handles.hpp"
#include "quarn/protocol/records.hpp"

namespace quarn::game::buildings {

struct BuildingsMsg {
  struct Reset {};
  struct List {
    std::vector<protocol::BuildingRecord> rows;
  };
  struct Gone {
    std::vector<std::uint64_t> ids;
  };
  struct Rejected {
    std::string reason;
  };
  std::variant<Reset, List, Gone, Rejected> value;
};

struct BuildingAssets {
  std::vector<ModelHandle> models;
};

}  // namespace quarn::game::buildings
