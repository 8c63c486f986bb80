#pragma once
// What clients see of the settlements around their viewpoint, every world
// tick: the full state of those inside their vision (whoever owns them), a
// bare marker of the others within view distance.

#include <cstdint>

#include "quarn/protocol/server_msg.hpp"
#include "quarn/server/world_state.hpp"

namespace quarn::server {

// Every client not closing with a settlement in view gets one list, ascending
// by id; a settlement seen by several clients is computed once. Takes the
// world lock itself, and encodes and queues the lists after giving it back.
void send_settlement_views(const WorldHandle& world);
// The full row of one settlement at `now`. World lock held; the settlement must exist.
protocol::SettlementView::Own settlement_view(const WorldState& world, std::uint64_t settlement, double now);

}  // namespace quarn::server
