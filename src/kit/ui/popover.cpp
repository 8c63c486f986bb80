/*
 * Spawns the popover as one hidden text node, then fills, moves and reveals it, or hides it, on
 * each call of show_popover. It compares before it writes, because write access alone marks a
 * component as changed.
 */
#include "kit/ui/popover.hpp"

#include "input/input_state.hpp"
#include "quarn/engine/transform.hpp"
#include "quarn/engine/ui/interaction.hpp"
#include "quarn/engine/ui/node.hpp"
#include "quarn/engine/ui/text.hpp"

namespace quarn::plugins::hud {

namespace ui = engine::ui;

engine::EntityCommands spawn_popover(engine::Commands& commands, const Skins* skins) {
  ui::Node node;
  node.position_type = ui::PositionType::Absolute;
  node.left = ui::px(0);
  node.top = ui::px(0);
  node.padding = ui::UiRect::axes(ui::px(11.5f), ui::px(10));
  auto e = commands.spawn(node, ui::Text{"", 14.0f, ui::Color::srgba(0.24f, 0.16f, 0.09f, 1.0f)},
                          ui::BorderRadius::all(ui::px(6)), ui::PassThrough{}, engine::Visibility::Hidden);
  if (skins) e.insert(skins->panel_image());
  return e;
}

void show_popover(engine::World& world, engine::Entity popover, const std::optional<std::string>& text) {
  auto parts =
      world.query<engine::Mut<ui::Node>, engine::Mut<ui::Text>, engine::Mut<engine::Visibility>>().get(popover);
  // A popover that is gone, or lacks one of the three components, is left alone.
  if (!parts) return;
  auto [node, shown, visibility] = *parts;
  if (!text) {
    visibility.set_if_neq(engine::Visibility::Hidden);
    return;
  }
  if (shown.read().value != *text) shown->value = *text;
  const auto* input = world.get_resource<input::InputState>();
  // Without a valid pointer the base is (0, 0), so the corner lands at (14, 14).
  const glm::vec2 at =
      (input && input->pointer_valid ? input->pointer : glm::vec2(0.0f)) + glm::vec2(kPopoverOffset);
  // Compared through read(), since node-> would count as a write even with equal values.
  if (node.read().left != ui::px(at.x) || node.read().top != ui::px(at.y)) {
    node->left = ui::px(at.x);
    node->top = ui::px(at.y);
  }
  visibility.set_if_neq(engine::Visibility::Visible);
}

}  // namespace quarn::plugins::hud
