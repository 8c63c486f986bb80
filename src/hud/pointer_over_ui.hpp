#pragma once
// Whether the pointer rests on the interface: true when any pointer's hover
// list holds a laid-out UI node (never for the gamepad's fixed crosshair).
// Written only when the answer changes.

#include "input/input_state.hpp"
#include "kit/ui/hud_types.hpp"
#include "quarn/engine/ecs.hpp"
#include "quarn/engine/ui/interaction.hpp"
#include "quarn/engine/ui/node.hpp"

namespace quarn::plugins::hud {

void compute_pointer_over_ui(std::optional<engine::Res<engine::ui::HoverMap>> hover,
                             std::optional<engine::Res<input::InputState>> input,
                             engine::Query<engine::Entity, engine::With<engine::ui::ComputedNode>> nodes,
                             engine::ResMut<PointerOverUi> over);

}  // namespace quarn::plugins::hud
