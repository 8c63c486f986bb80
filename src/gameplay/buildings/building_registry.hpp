#pragma once
// The client's mirror of the server's buildings: the messages applied to the
// registry, near buildings queued by distance, the backlog drained into
// entities with their composite model (at most 64 ids a frame), and every
// building kept on the loaded terrain.

#include <optional>
#include <string>

#include "gameplay/buildings/buildings_types.hpp"
#include "gameplay/buildings/placement/placement_types.hpp"
#include "settings/settings.hpp"
#include "shared/session.hpp"
#include "world/clock/clock_types.hpp"
#include "quarn/core/terrain_heights.hpp"
#include "quarn/engine/ecs.hpp"
#include "quarn/engine/render/render_plugin.hpp"

namespace quarn::game::buildings {

inline constexpr std::size_t kBacklogPerFrame = 64;

// Whether a record can be drawn: a non-zero finite position and a finite yaw.
bool record_is_sound(const protocol::BuildingRecord& r);

// The half width the ground roll uses: the palisade stretch follows the slope.
float roll_half_width(protocol::BuildingKind kind);

// The line an update of a site tells its owner: the site finished, or its
// construction past a new quarter (25, 50, 75 %) since the row known before
// (none for a row seen the first time, for a building already complete, or
// for an update within the same quarter).
std::optional<std::string> construction_news(const protocol::BuildingRecord* before,
                                             const protocol::BuildingRecord& now);

// The line an update of a store tells its owner: the goods it now holds that
// it held none of before (none for a row seen the first time).
std::optional<std::string> stock_news(const protocol::BuildingRecord* before, const protocol::BuildingRecord& now);

// Applies the server's building messages; the player's own buildings log
// their construction_news and stock_news, with the game clock's time.
void apply_buildings_messages(engine::MessageReader<BuildingsMsg> messages, engine::ResMut<BuildingRegistry> registry,
                              engine::Query<engine::Mut<Building>> shown,
                              std::optional<engine::ResMut<placement::PlacementMode>> mode,
                              std::optional<engine::Res<Session>> session,
                              std::optional<engine::Res<plugins::clock::GameClock>> clock, engine::Commands commands);

void drain_building_backlog(engine::ResMut<BuildingRegistry> registry,
                            std::optional<engine::Res<BuildingAssets>> assets,
                            std::optional<engine::ResMut<engine::AssetServer>> server,
                            std::optional<engine::Res<core::TerrainHeights>> heights, engine::Commands commands);

void refresh_building_transforms(std::optional<engine::Res<core::TerrainHeights>> heights,
                                 engine::Query<Building, engine::Mut<engine::Transform>> buildings);

void cull_building_rigs(engine::Query<engine::GlobalTransform, engine::With<engine::render::Camera3d>> cameras,
                        std::optional<engine::Res<net::Settings>> settings, engine::ResMut<BuildingRegistry> registry,
                        engine::Commands commands);

// Spawns a composite model below `holder` through the composite feature.
void spawn_composite_model(engine::Commands& commands, engine::Entity holder, engine::AssetServer& server,
                           const core::CompositeDef& def);

// Spawns the kind's composite model below `holder` (nothing for an unknown kind).
void spawn_kind_model(engine::Commands& commands, engine::Entity holder, engine::AssetServer* server,
                      const BuildingAssets& assets, std::uint8_t kind);

}  // namespace quarn::game::buildings
