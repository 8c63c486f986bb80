#pragma once
// The rock models of vein patches and one ore material per kind.

#include "gameplay/veins/veins_types.hpp"
#include "quarn/engine/ecs.hpp"
#include "quarn/engine/render/material.hpp"

namespace quarn::game::veins {

inline constexpr std::array<const char*, 7> kRockPaths{
    "models/nature/rocks/SM_Env_Rock_01.glb",       "models/nature/rocks/SM_Env_Rock_02.glb",
    "models/nature/rocks/SM_Env_Rock_03.glb",       "models/nature/rocks/SM_Env_Rock_04.glb",
    "models/nature/rocks/SM_Env_Rock_Chunk_01.glb", "models/nature/rocks/SM_Env_Rock_Chunk_02.glb",
    "models/nature/rocks/SM_Env_Rock_Chunk_03.glb"};

engine::render::StandardMaterial ore_material(VeinKind kind);

// A standard material made on the renderer; none without one (headless).
engine::render::MaterialId add_standard_material(engine::World& world, const engine::render::StandardMaterial& m);

void setup_vein_assets(engine::World& world);

}  // namespace quarn::game::veins
