#pragma once
// The building ghost of PlacementMode: the chosen kind's model following the
// cursor, facing the camera until turned by hand, green or red by the spot
// checks; the placement hint; and the ghost's materials. What the checks need
// from disk is loaded on a pool task, never on the frame.

#include <vector>

#include "gameplay/buildings/buildings_types.hpp"
#include "quarn/engine/ecs.hpp"
#include "quarn/engine/task_pool.hpp"

namespace quarn::game::buildings {

struct GhostTileLoads {
  engine::Task<bool> task;
};

// "Placing: {}\nLeft click = place · Q/E = rotate · Esc = cancel" and the refusal.
std::string placement_hint(std::uint8_t kind, const std::optional<std::string>& rejected);

void ghost_follow_cursor(engine::World& world);
void update_placement_hud(engine::World& world);
void apply_ghost_materials(engine::World& world);

}  // namespace quarn::game::buildings
