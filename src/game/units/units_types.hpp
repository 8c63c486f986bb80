#pragma once
// What other features use of the units: their server messages, the selection
// marker, the carried-goods label marker and the model handles.

#include <array>
#include <cstdint>
#include <variant>
#include <vector>

#include "game/model_handles.hpp"
#include "quarn/protocol/records.hpp"

namespace quarn::game::units {

struct UnitsMsg {
  struct Reset {};
  struct List {
    std::vector<protocol::UnitRecord> rows;
  };
  struct Gone {
    std::vector<std::uint64_t> ids;
  };
  std::variant<Reset, List, Gone> value;
};

struct Selected {};
struct CarryLabel {};

// The units' nine models; the loading screen waits for them.
struct UnitAssets {
  std::array<ModelHandle, 9> models;
};

}  // namespace quarn::game::units
