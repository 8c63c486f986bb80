#pragma once
// Development aids that ask the server for units: the console's "/spawn" and
// QUARN_AUTOTROOPS (a batch of soldiers, then a march of every own unit).
// Also the one way unit orders leave: split into messages of at most 50,000
// ids, well under the frame limit.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "gameplay/units/unit_registry.hpp"
#include "net/bridge.hpp"
#include "shared/console_types.hpp"
#include "shared/session.hpp"
#include "quarn/engine/ecs.hpp"
#include "quarn/protocol/client_msg.hpp"

namespace quarn::plugins::units {

inline constexpr std::uint32_t kDefaultTroops = 50;
inline constexpr std::size_t kMaxIdsPerOrder = 50000;

// Digits with an optional "+", as a u32; anything else 50.
std::uint32_t parse_troop_count(std::string_view text);

// The order for every id, as messages of at most 50,000 ids each.
std::vector<protocol::ClientMsg> move_messages(std::span<const std::uint64_t> ids, const protocol::Vec3d& target);
std::vector<protocol::ClientMsg> order_messages(std::span<const std::uint64_t> ids, const protocol::UnitOrder& order);

struct AutoTroops {
  std::uint32_t phase = 0;
  float requested_at = 0.0f;
};

void spawn_debug_troops(engine::MessageReader<console::SpawnClicked> commands, engine::Res<net::NetBridge> bridge);
void auto_troops(engine::Res<UnitRegistry> registry, engine::Res<game::Session> session,
                 engine::Res<net::NetBridge> bridge, engine::Res<engine::Time> time, engine::Local<AutoTroops> state);

}  // namespace quarn::plugins::units
