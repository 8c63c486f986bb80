/*
 * Builds the nodes and widgets that the screens, forms, pause menu and debug tools are made of.
 * The node functions return plain values for the caller to adjust or spawn, and the spawn
 * functions add entities under the caller's spawner. Nothing is kept between calls, and siblings
 * appear in call order, so the caller's sequence sets the layout.
 */
#include "kit/ui/widgets.hpp"

#include "quarn/engine/ui/interaction.hpp"

namespace quarn::plugins::hud {

namespace ui = engine::ui;
using engine::ChildSpawner;

// Absolute, so it covers its parent without taking room from the siblings laid out beside it.
ui::Node screen_backdrop_node() {
  ui::Node n;
  n.position_type = ui::PositionType::Absolute;
  n.width = ui::percent(100);
  n.height = ui::percent(100);
  return n;
}

// The backdrop's full cover, plus centring on both axes for the panel placed inside.
ui::Node screen_root_node() {
  ui::Node n = screen_backdrop_node();
  n.justify_content = ui::JustifyContent::Center;
  n.align_items = ui::AlignItems::Center;
  return n;
}

// Height is left unset, so the panel grows with its rows; Stretch makes rows without a width of
// their own span it.
ui::Node screen_panel_node(float width, float row_gap) {
  ui::Node n;
  n.width = ui::px(width);
  n.flex_direction = ui::FlexDirection::Column;
  n.align_items = ui::AlignItems::Stretch;
  n.padding = ui::UiRect::axes(ui::px(15.5f), ui::px(13));
  n.row_gap = ui::px(row_gap);
  return n;
}

// The cap wins in narrow windows: in a 500-px parent the panel is 470 px wide, not 560.
ui::Node settings_host_node() {
  ui::Node n = screen_panel_node(560, 10);
  n.max_width = ui::percent(94);
  return n;
}

ui::BackgroundGradient screen_backdrop_gradient() {
  ui::RadialGradient g;
  g.stops = {
      {ui::Color::srgba(0.20f, 0.13f, 0.06f, 0.00f), ui::percent(38), 0.5f},
      {ui::Color::srgba(0.18f, 0.12f, 0.05f, 0.28f), ui::percent(72), 0.5f},
      {ui::Color::srgba(0.12f, 0.07f, 0.03f, 0.62f), ui::percent(100), 0.5f},
  };
  return {g};
}

engine::EntityCommands spawn_screen_backdrop(ChildSpawner& parent) {
  return parent.spawn(screen_backdrop_node(), screen_backdrop_gradient());
}

void spawn_screen_title(ChildSpawner& parent, std::string text) {
  ui::Node n;
  n.margin = ui::UiRect::only_bottom(ui::px(8));
  parent.spawn(n, ui::Text{std::move(text), 26.0f, palette::ink()});
}

// Adds two siblings, the label and the box, so the parent should be a column. The text is what the
// form holds at this moment; later changes reach it through the FieldText marker.
void spawn_form_field(ChildSpawner& parent, const Skins& skins, const game::menu::FormState& form, std::string label,
                      game::menu::FormField field) {
  parent.spawn(ui::Node{}, ui::Text{std::move(label), 13.0f, palette::faded_ink()});
  ui::Node box;
  // Fixed, because an empty password gives an empty text that could not hold the box open.
  box.height = ui::px(38);
  box.padding = ui::UiRect::axes(ui::px(7.5f), ui::px(0));
  box.flex_direction = ui::FlexDirection::Row;
  box.align_items = ui::AlignItems::Center;
  box.justify_content = ui::JustifyContent::Start;
  parent.spawn(box, ui::Button{}, skins.pressed_image(), game::menu::FieldWidget{field})
      .with_children([&](ChildSpawner& inner) {
        inner.spawn(ui::Node{}, ui::Text{game::menu::field_display_text(form, field), 15.0f, palette::ink()},
                    game::menu::FieldText{field});
      });
}

// The action itself is the component that tells the buttons apart. Unlike spawn_menu_button, this
// adds no ThemedButton, so code that looks for that marker passes it by.
void spawn_pause_button(ChildSpawner& parent, const Skins& skins, std::string label, game::pause::PauseAction action,
                        bool warning) {
  ui::Node n;
  n.height = ui::px(42);
  n.justify_content = ui::JustifyContent::Center;
  n.align_items = ui::AlignItems::Center;
  parent.spawn(n, ui::Button{}, skins.button_image(warning ? palette::warm_tint() : ui::Color::white()), action)
      .with_children([&](ChildSpawner& inner) {
        inner.spawn(ui::Node{},
                    ui::Text{std::move(label), 16.0f, warning ? palette::warning_ink() : palette::ink()});
      });
}

// Text and button are one entity, so the returned id serves both for presses and for changing the
// label. It is drawn with plain colours and needs no skins.
engine::Entity spawn_debug_button(ChildSpawner& row, std::string label) {
  ui::Node n;
  n.padding = ui::UiRect::axes(ui::px(7), ui::px(4));
  n.border = ui::UiRect::all(ui::px(1));
  return row
      .spawn(n, ui::Button{}, ui::BorderRadius::all(ui::px(5)),
             ui::BackgroundColor{ui::Color::srgba(0.88f, 0.79f, 0.62f, 0.95f)},
             ui::BorderColor{ui::Color::srgba(0.55f, 0.40f, 0.24f, 0.85f)},
             ui::Text{std::move(label), 12.0f, ui::Color::srgba(0.24f, 0.16f, 0.09f)})
      .id();
}

// The top margin sets a heading apart from the row above it. The id lets the caller change the
// text later.
engine::Entity spawn_debug_label(ChildSpawner& panel, std::string text) {
  ui::Node n;
  n.margin = ui::UiRect::only_top(ui::px(8));
  return panel.spawn(n, ui::Text{std::move(text), 12.0f, ui::Color::srgba(0.72f, 0.50f, 0.16f)}).id();
}

}  // namespace quarn::plugins::hud
