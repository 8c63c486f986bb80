#pragma once
// FogPlugin: the fog of war. Registers the fogged standard material
// (FogExtension) and, every frame, gathers the visibility discs from the
// mirrored game and publishes them in FrameInputs, where every fogged material
// takes them (terrain, trees, rivers, vein rocks). Before a game is joined
// nothing is published; a joined player without discs sees no fog. Main
// thread, Update.

#include "gameplay/fog/fog_discs.hpp"
#include "gameplay/guilds/guild_types.hpp"
#include "gameplay/units/unit_registry.hpp"
#include "settings/settings.hpp"
#include "shared/session.hpp"
#include "quarn/engine/app.hpp"
#include "quarn/engine/system.hpp"

namespace quarn::plugins::fog {

// The sources of the discs from the session; the allies come from the guild.
FogSources fog_sources(const game::Session& session, const std::optional<std::string>& fog_test);
// A guild shares its vision: the other members of the player's guild, at most
// kMaxAllies of them (a server's member list is outside input).
inline constexpr std::size_t kMaxAllies = 1024;
void add_allies(FogSources& sources, const guilds::MyGuild& guild);
// The own scouts where their routes have taken them at game time t, with the
// balance's scout vision as their radius.
void add_scouts(FogSources& sources, const units::UnitRegistry& units, double t);

void update_fog_discs(engine::World& world);

struct FogPlugin {
  void build(engine::App& app) const;
};

}  // namespace quarn::plugins::fog
