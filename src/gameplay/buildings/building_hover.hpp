#pragma once
// The building under the pointer (building meshes only) and its popover: the
// kind's name and the goods it holds.

#include <optional>
#include <string>

#include "gameplay/buildings/buildings_types.hpp"
#include "kit/ui/skins.hpp"
#include "quarn/engine/ecs.hpp"

namespace quarn::game::buildings {

std::optional<std::uint64_t> building_of(const engine::World& world, engine::Entity e);
std::string building_popover_text(const protocol::BuildingRecord& record);

void setup_building_popover(engine::Commands commands, std::optional<engine::Res<plugins::hud::Skins>> skins);
void hover_building(engine::World& world);

}  // namespace quarn::game::buildings
