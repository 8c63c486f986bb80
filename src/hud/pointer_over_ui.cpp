/*
 * Walks the entities under each pointer until one has a ComputedNode, and stores the answer for
 * readers such as select_building.
 */
#include "hud/pointer_over_ui.hpp"

namespace quarn::plugins::hud {

void compute_pointer_over_ui(std::optional<engine::Res<engine::ui::HoverMap>> hover,
                             std::optional<engine::Res<input::InputState>> input,
                             engine::Query<engine::Entity, engine::With<engine::ui::ComputedNode>> nodes,
                             engine::ResMut<PointerOverUi> over) {
  bool answer = false;
  // Without a hover map, or with a virtual pointer, the answer is false, which also clears an
  // earlier true.
  if (hover && !(input && (*input)->virtual_pointer)) {
    for (const auto& [pointer, entities] : (*hover)->hovered) {
      for (engine::Entity e : entities) {
        if (nodes.contains(e)) {
          answer = true;
          break;
        }
      }
      if (answer) break;
    }
  }
  if (over.read().value != answer) over->value = answer;
}

}  // namespace quarn::plugins::hud
