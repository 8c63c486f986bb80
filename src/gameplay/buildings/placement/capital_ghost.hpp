#pragma once
// The town-hall ghost of capital placement: made when the screen needs it
// (its two materials once per run), following the pointer over the planet,
// turned by hand or toward the camera, green on land and red on water;
// removed, with the king figure, when the screen is left.

#include <optional>

#include "gameplay/buildings/buildings_types.hpp"
#include "gameplay/buildings/placement/placement_types.hpp"
#include "input/input_state.hpp"
#include "quarn/engine/ecs.hpp"

namespace quarn::game::placement {

// The capital ghost's two materials, made once and kept for the run.
struct CapitalGhostMaterials {
  engine::render::MaterialId ok;
  engine::render::MaterialId bad;
};

void ensure_ghost(engine::World& world);
void capital_ghost_follow_cursor(engine::World& world);
void rotate_capital_ghost(std::optional<engine::Res<input::InputState>> input,
                          std::optional<engine::ResMut<GhostState>> ghost);
void apply_capital_ghost_materials(engine::World& world);
void despawn_ghost_and_marker(engine::Query<engine::Entity, engine::With<TownHallGhost>> ghosts,
                              engine::Query<engine::Entity, engine::With<CapitalMarker>> markers,
                              engine::Commands commands);

// Gives every mesh below `root` the material `m` (and no shadow); entities
// already showing it are left alone.

}  // namespace quarn::game::placement
