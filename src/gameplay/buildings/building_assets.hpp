#pragma once
// What showing and placing buildings needs, set up once at start-up: one
// composite definition per kind (a model built in code when the file is
// missing or broken), the kinds' collision footprints, the ghost and
// construction materials, the two fallback model scenes, and the planet atlas
// the placement checks read.

#include <cstdint>

#include "gameplay/buildings/buildings_types.hpp"
#include "quarn/engine/ecs.hpp"
#include "quarn/engine/render/material.hpp"

namespace quarn::game::buildings {

inline constexpr const char* kFallbackWarehouseModel = "models/buildings/SM_Bld_Preset_Outhouse_01_Optimized.glb";
inline constexpr const char* kFallbackHouseModel = "models/buildings/house/SM_Bld_House_Floor_Wood_01.glb";

core::CompositeDef fallback_composite(std::uint8_t kind);

// Unlit, alpha-blended, from an sRGB colour with alpha and a linear emissive.
engine::render::StandardMaterial translucent_material(float r, float g, float b, float a, float er, float eg, float eb);

void setup_building_assets(engine::World& world);

// Gives every mesh under `root` the material `m`, casting no shadow (ghosts,
// construction sites); an invalid `m` changes nothing.
void set_subtree_material(engine::World& world, engine::Entity root, engine::render::MaterialId m);

}  // namespace quarn::game::buildings
