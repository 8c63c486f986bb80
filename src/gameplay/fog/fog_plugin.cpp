/*
 * Gathers what the player, the allies and the own scouts can see into one FogSources, turns it
 * into discs and publishes the resulting uniform for the fogged materials. fog_sources must come
 * first, because add_allies and add_scouts compare ids with the s.me it sets. Territories and
 * settlements are collected here for every owner the session knows; whose count is decided in
 * gather_discs.
 */
#include "gameplay/fog/fog_plugin.hpp"

#include "gameplay/fog/fog_extension.hpp"
#include "kit/material/frame_inputs.hpp"
#include "world/clock/clock_types.hpp"
#include "quarn/core/env.hpp"
#include "quarn/protocol/balance/state.hpp"

namespace quarn::plugins::fog {

FogSources fog_sources(const game::Session& session, const std::optional<std::string>& fog_test) {
  FogSources s;
  if (session.me) s.me = *session.me;
  if (fog_test) s.test_radius = fog_test_radius(*fog_test);
  if (session.territory) s.territory = DiscCircle{s.me, session.territory->center, session.territory->radius};
  for (const auto& [owner, t] : session.territories) s.territories.push_back({owner, t.center, t.radius});
  for (const auto& [id, own] : session.own_settlements) s.settlements.push_back({own.owner, own.at});
  for (const auto& [id, foreign] : session.foreign_settlements) s.settlements.push_back({foreign.owner, foreign.at});
  return s;
}

void add_allies(FogSources& s, const guilds::MyGuild& guild) {
  s.allies.clear();
  if (!guild.guild) return;
  for (const protocol::GuildMember& m : guild.guild->members) {
    // The bound is on allies kept, not members read, so skipping the player costs no place.
    if (s.allies.size() >= kMaxAllies) break;
    if (m.identity != s.me) s.allies.push_back(m.identity);
  }
}

void add_scouts(FogSources& s, const units::UnitRegistry& registry, double t) {
  s.scout_radius = protocol::balance::current_balance()->people.scout_vision_gu;
  for (const auto& [id, unit] : registry.units) {
    // A unit without a route has no position to ask for, and skipping it keeps the unit.route
    // access below valid.
    if (unit.record.owner != s.me || unit.record.kind != protocol::UnitKind::Scout || !unit.route) continue;
    const core::Vec3d p = unit.route->pose(t).position;
    s.scouts.push_back({p.x, p.y, p.z});
  }
}

void update_fog_discs(engine::World& w) {
  const auto* session = w.get_resource<game::Session>();
  // Without a player id this system returns early and leaves FrameInputs untouched.
  if (!session || !session->me) return;
  const auto* settings = w.get_resource<net::Settings>();
  const std::uint8_t clouds = settings ? settings->graphics.clouds : net::GraphicsConfig{}.clouds;
  FogSources sources = fog_sources(*session, core::env_string("QUARN_FOG_TEST"));
  if (const auto* guild = w.get_resource<guilds::MyGuild>()) add_allies(sources, *guild);
  if (const auto* registry = w.get_resource<units::UnitRegistry>()) {
    const auto* clock = w.get_resource<clock::GameClock>();
    add_scouts(sources, *registry, clock ? clock->time : clock::GameClock{}.time);
  }
  w.resource_mut<material::FrameInputs>().fog.publish(build_fog_uniform(gather_discs(sources), clouds));
}

void FogPlugin::build(engine::App& app) const {
  // update_fog_discs takes FrameInputs with resource_mut and no check, so the resource has to
  // exist before the first Update.
  app.init_resource<material::FrameInputs>();
  app.add_plugins(material::MaterialPlugin<FogExtension>{});
  app.add_systems(engine::Update, update_fog_discs);
}

}  // namespace quarn::plugins::fog
