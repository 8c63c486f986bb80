#pragma once
// What other features use of the ore veins: their server messages, the rock
// models and the client's own computed placement.

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "game/model_handles.hpp"
#include "quarn/core/veins.hpp"
#include "quarn/protocol/server_msg.hpp"

namespace quarn::game::veins {

struct VeinsMsg {
  struct Reset {};
  struct List {
    std::vector<protocol::VeinAmount> amounts;
  };
  struct Gone {
    std::vector<std::uint64_t> ids;
  };
  std::variant<Reset, List, Gone> value;
};

struct VeinAssets {
  std::vector<ModelHandle> models;
};

struct VeinRegistry {
  // The placement computed by this client, once the background generation delivered it.
  std::optional<std::vector<core::Vein>> own;
};

}  // namespace quarn::game::veins
