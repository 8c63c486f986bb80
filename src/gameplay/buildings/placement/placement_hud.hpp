#pragma once
// The capital-placement panel: what to do, and the lobby (who is in, who has
// founded a capital, whether the game has started), with the server's last
// refusal of our capital.

#include <string>

#include "gameplay/buildings/placement/capital_click.hpp"
#include "kit/ui/skins.hpp"
#include "shared/session.hpp"
#include "quarn/engine/ecs.hpp"
#include "quarn/engine/ui/text.hpp"

namespace quarn::game::placement {

std::string lobby_text(const Session& session, const CapitalClaim& claim);

void spawn_placement_hud(engine::Commands commands, std::optional<engine::Res<plugins::hud::Skins>> skins);
void despawn_placement_hud(engine::Query<engine::Entity, engine::With<PlacementHud>> roots, engine::Commands commands);
void update_placement_hud(engine::Res<Session> session, engine::Res<CapitalClaim> claim,
                          engine::Query<engine::Mut<engine::ui::Text>, engine::With<LobbyListText>> texts);

}  // namespace quarn::game::placement
