#pragma once
// Founding the capital: a click of `select` (a press seen outside the
// interface, released within 6 pixels of travel) on land inside the
// territory, or QUARN_AUTOPLACE at the territory's centre once a session. The
// capital is held in the session as soon as it is sent; a refusal from the
// server takes it back and is shown in the lobby panel.

#include <optional>
#include <string>

#include "gameplay/buildings/buildings_types.hpp"
#include "gameplay/buildings/placement/placement_types.hpp"
#include "input/input_state.hpp"
#include "kit/ui/hud_types.hpp"
#include "net/bridge.hpp"
#include "shared/session.hpp"
#include "quarn/core/terrain_heights.hpp"
#include "quarn/engine/ecs.hpp"

namespace quarn::game::placement {

inline constexpr double kWallRadius = 40.0;

// The capital sent and not yet confirmed, and the server's last refusal.
struct CapitalClaim {
  std::optional<protocol::Vec3d> sent;
  std::optional<std::string> refusal;
};

// Why a spot cannot hold the capital, or none. `height` is the loaded terrain
// height there (none where no tile is loaded: counts as land).
std::optional<std::string> capital_refusal(const std::optional<TerritoryCircle>& territory, const protocol::Vec3d& at,
                                           std::optional<float> height);

// Sends the capital and holds it in the session; false (nothing held) when
// the message could not be sent.
bool found_capital(Session& session, CapitalClaim& claim, const net::NetBridge& bridge, const protocol::Vec3d& at,
                   float yaw);

void place_town_hall_on_click(engine::World& world);

// Once per session (a new own id starts another), with QUARN_AUTOPLACE on.
struct AutoPlace {
  std::optional<protocol::PlayerId> done_for;
};
void auto_place_town_hall(engine::ResMut<Session> session, engine::ResMut<CapitalClaim> claim,
                          engine::ResMut<AutoPlace> done, std::optional<engine::Res<net::NetBridge>> bridge);

// A refusal while placing the capital takes the unconfirmed capital back.
void apply_capital_refusal(engine::MessageReader<buildings::BuildingsMsg> messages, engine::ResMut<Session> session,
                           engine::ResMut<CapitalClaim> claim);

}  // namespace quarn::game::placement
