#pragma once
// The models, clips, shared animation graph and selection ring of unit rigs,
// requested once at start-up into UnitAssets.

#include "gameplay/units/units_types.hpp"
#include "quarn/engine/ecs.hpp"
#include "quarn/engine/render/material.hpp"
#include "quarn/engine/render/render_plugin.hpp"

namespace quarn::plugins::units {

using game::units::UnitAssets;

engine::render::StandardMaterial ring_material();

// Requests everything and builds the graph; the ring's mesh and material are
// made only with a renderer.
UnitAssets load_unit_assets(engine::AssetServer& server, engine::Assets<engine::scene::AnimationGraph>& graphs,
                            engine::render::RenderContext* render);

void setup_unit_assets(engine::Commands commands, engine::ResMut<engine::AssetServer> server,
                       engine::ResMut<engine::Assets<engine::scene::AnimationGraph>> graphs,
                       std::optional<engine::ResMut<engine::render::RenderContext>> render);

}  // namespace quarn::plugins::units
