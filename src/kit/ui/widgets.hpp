#pragma once
// Small builders that give the menus one look: the backdrop behind full-screen
// menus, a screen's heading, the labelled text box of the menu forms and the
// pause menu's buttons. Each spawns nodes under a parent the caller gives;
// the caller owns the systems that react to them.

#include <string>

#include "kit/ui/menu_kit.hpp"
#include "kit/ui/palette.hpp"
#include "kit/ui/pause_types.hpp"
#include "kit/ui/skins.hpp"
#include "quarn/engine/commands.hpp"
#include "quarn/engine/ui/text.hpp"

namespace quarn::plugins::hud {

// Full size, absolutely placed, its content centred: the root of a screen or veil.
engine::ui::Node screen_root_node();
// Full size, absolutely placed, a brown vignette clear in the middle.
engine::ui::Node screen_backdrop_node();
engine::ui::BackgroundGradient screen_backdrop_gradient();
engine::EntityCommands spawn_screen_backdrop(engine::ChildSpawner& parent);

// The panel in the middle of a screen (the caller draws it with the panel
// skin): `width` px wide, height from its content, a column whose children
// stretch across, padded 15.5 px across and 13 px down, `row_gap` px apart.
engine::ui::Node screen_panel_node(float width, float row_gap);
// The panel that hosts the settings screen: 560 px wide but at most 94 % of
// the window, 10 px between rows.
engine::ui::Node settings_host_node();

// The heading of a menu screen: size 26, ink, 8 px below.
void spawn_screen_title(engine::ChildSpawner& parent, std::string text);

// A label and a 38-px text box showing the field's value (a password as bullets).
void spawn_form_field(engine::ChildSpawner& parent, const Skins& skins, const game::menu::FormState& form,
                      std::string label, game::menu::FormField field);

// One pause-menu button, warm-tinted with a red-brown label when `warning`.
void spawn_pause_button(engine::ChildSpawner& parent, const Skins& skins, std::string label,
                        game::pause::PauseAction action, bool warning);

// A small button of the developer tools' panels, the label its own text
// (size 12, ink): parchment with a 1-px brown border and 5-px corners, padded
// 7 px across and 4 px down; the caller adds what it does. Returns the button.
engine::Entity spawn_debug_button(engine::ChildSpawner& row, std::string label);

// A section heading of the developer tools' panels: size 12, ochre, 8 px above it.
engine::Entity spawn_debug_label(engine::ChildSpawner& panel, std::string text);

}  // namespace quarn::plugins::hud
