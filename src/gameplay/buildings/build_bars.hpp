#pragma once
// Building sites: every part of an unfinished building in the golden
// construction material, and a 64 × 8 px progress bar over each started site
// near the camera (bars made and dropped every 0.2 s, placed every frame).

#include <optional>

#include "gameplay/buildings/buildings_types.hpp"
#include "quarn/core/terrain_heights.hpp"
#include "quarn/engine/ecs.hpp"

namespace quarn::game::buildings {

inline constexpr float kBarReach = 260.0f;
inline constexpr float kBarLift = 3.6f;

// The point a bar hangs from: 3.6 over the ground under the building.
glm::vec3 bar_anchor(const protocol::Vec3d& at, const core::TerrainHeights& heights);

void tint_construction(engine::World& world);
void sync_build_bars(engine::World& world);
void update_build_bars(engine::World& world);

}  // namespace quarn::game::buildings
