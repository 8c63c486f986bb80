#pragma once
// Vein patches: the veins near the camera shown as clusters of rock models.
// Culling queues near veins and drops far or exhausted patches; the drain
// builds at most eight patches a frame; every rock is stood on the loaded
// terrain each frame and its meshes get the ore material of its kind.

#include <cstdint>
#include <optional>
#include <vector>

#include "gameplay/veins/veins_types.hpp"
#include "settings/settings.hpp"
#include "quarn/core/terrain_heights.hpp"
#include "quarn/engine/ecs.hpp"
#include "quarn/engine/render/render_plugin.hpp"

namespace quarn::game::veins {

inline constexpr std::size_t kPatchesPerFrame = 8;
inline constexpr std::size_t kRockModels = 7;

// QUARN_VEIN_ROCK_SCALE: a finite value in (0, 100], else 1.0; read once.
float vein_rock_scale();
float parse_vein_rock_scale(const std::optional<std::string>& text);

// The five draws of rock i of vein `id`, each in [0, 1).
std::array<double, 5> rock_draws(std::uint64_t id, std::uint32_t i);

struct RockPlan {
  VeinRock rock;
  std::size_t model = 0;  // index into the rock models
};
// The first `n` rocks of a vein's patch (the same rocks every time).
std::vector<RockPlan> rock_layout(const Vein& vein, std::uint32_t n, float scale);

// Entity detail factor q of the graphics setting `entities` (above 4 as 4).
float entity_quality(std::uint8_t level);

// A rock's transform on the loaded terrain.
engine::Transform rock_transform(const VeinRock& rock, const core::TerrainHeights& heights);

void cull_vein_patches(engine::Query<engine::GlobalTransform, engine::With<engine::render::Camera3d>> cameras,
                       std::optional<engine::Res<net::Settings>> settings, engine::ResMut<VeinRegistry> registry,
                       engine::Commands commands);
void drain_vein_spawn(std::optional<engine::Res<VeinAssets>> assets, engine::ResMut<VeinRegistry> registry,
                      engine::Commands commands);
void place_vein_rocks(std::optional<engine::Res<core::TerrainHeights>> heights,
                      engine::Query<VeinRock, engine::Mut<engine::Transform>> rocks);
void retint_vein_rocks(engine::World& world);

}  // namespace quarn::game::veins
