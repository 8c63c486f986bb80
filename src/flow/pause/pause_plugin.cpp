/*
 * Two flags in the PauseMenu resource, open and settings, decide what is on screen. Keys and
 * buttons write them, and rebuild_pause_ui compares them with what it last built and respawns the
 * screen when they differ. The systems run as a chain in Update, so a key press is built in the
 * same frame, while a change made by a button or by the settings screen is built in the next one.
 * Going back to the main menu also touches the network bridge, the LocalServer resource and the
 * next application state.
 */
#include "flow/pause/pause_plugin.hpp"

#include "flow/local_server.hpp"
#include "flow/settings_ui/settings_ui_types.hpp"
#include "gameplay/buildings/placement/placement_types.hpp"
#include "gameplay/units/units_types.hpp"
#include "input/input_state.hpp"
#include "input/pad_nav.hpp"
#include "kit/ui/hud_types.hpp"
#include "kit/ui/skins.hpp"
#include "kit/ui/widgets.hpp"
#include "net/bridge.hpp"
#include "shared/app_state.hpp"
#include "shared/console_types.hpp"
#include "quarn/engine/ui/interaction.hpp"

namespace quarn::game::pause {

namespace ui = engine::ui;
namespace palette = plugins::hud::palette;
using engine::Commands;
using engine::Entity;
using engine::Query;
using engine::Res;
using engine::ResMut;

namespace {

// One press takes one step back: from a settings page other than 0 to page 0, from page 0 to the
// buttons, from the buttons to the closed menu. With the menu closed, a selection is cleared
// first, so with units selected the pause key must be pressed twice to open it.
void toggle_pause(std::optional<Res<input::InputState>> input, Res<engine::State<AppState>> state,
                  ResMut<PauseMenu> menu, std::optional<Res<placement::PlacementMode>> placing,
                  ResMut<settings_ui::SettingsPage> page, Query<Entity, engine::With<units::Selected>> selected,
                  std::optional<ResMut<plugins::hud::SelectedBuilding>> building, Commands commands) {
  if (!input) return;
  const bool pause_key = (*input)->pressed_now(input::InputAction::PauseMenu);
  const bool cancel_key = (*input)->pressed_now(input::InputAction::Cancel);
  if (!pause_key && !cancel_key) return;
  if (!is_world_state(state->get())) return;
  // Tested only while the menu is closed, so that an open menu still answers the keys when a
  // placement is under way.
  if (!menu.read().open && placing) return;  // the key belongs to placement
  if (menu.read().open) {
    if (!menu.read().settings) {
      menu->open = false;
    } else if (page.read().page != 0) {
      page->page = 0;
    } else {
      menu->settings = false;
    }
    return;
  }
  const bool building_selected = building && (*building).read().id.has_value();
  if (!selected.empty() || building_selected) {
    for (Entity e : selected) commands.entity(e).remove<units::Selected>();
    if (building) (*building)->id.reset();
    return;
  }
  // The cancel key never opens the menu. The settings flag is reset here because
  // close_on_leaving_game can close the menu with the flag still set.
  if (pause_key) {
    menu->open = true;
    menu->settings = false;
  }
}

void rebuild_pause_ui(Res<PauseMenu> menu, Res<plugins::hud::Skins> skins, Query<Entity, engine::With<PauseUi>> roots,
                      Commands commands, engine::Local<std::pair<bool, bool>> built) {
  // The pair starts as false, false, which matches a closed menu, so nothing is spawned before the
  // first opening.
  const std::pair<bool, bool> now{menu->open, menu->settings};
  if (*built == now) return;
  *built = now;
  // The old root goes first; otherwise switching between the buttons and the settings would stack
  // two veils.
  for (Entity e : roots) commands.entity(e).despawn_recursive();
  if (!menu->open) return;
  const ui::Node root = plugins::hud::screen_root_node();
  // A button, so that the veil takes the clicks meant for what lies under it
  // (the HUD's buttons among them); never a focus target itself.
  commands
      .spawn(root, PauseUi{}, ui::Button{}, input::FocusSkip{}, input::FocusScope{},
             ui::BackgroundColor{ui::Color::srgba(0.05f, 0.03f, 0.02f, 0.55f)})
      .with_children([&](engine::ChildSpawner& veil) {
        if (menu->settings) {
          veil.spawn(plugins::hud::settings_host_node(), skins->panel_image(), settings_ui::SettingsPanel{0});
          return;
        }
        const ui::Node panel = plugins::hud::screen_panel_node(360, 10);
        veil.spawn(panel, skins->panel_image()).with_children([&](engine::ChildSpawner& buttons) {
          ui::Node heading;
          heading.margin = ui::UiRect::only_bottom(ui::px(6));
          buttons.spawn(heading, ui::Text{"PAUSED", 24.0f, palette::ink()});
          plugins::hud::spawn_pause_button(buttons, *skins, "Resume", PauseAction::Resume, false);
          plugins::hud::spawn_pause_button(buttons, *skins, "Settings", PauseAction::Settings, false);
          plugins::hud::spawn_pause_button(buttons, *skins, "Back to main menu", PauseAction::MainMenu, false);
          plugins::hud::spawn_pause_button(buttons, *skins, "Quit game", PauseAction::Quit, true);
        });
      });
}

// A button is visited only when its interaction changed, so holding it down acts once. Hovered and
// None repaint and go on to the next button; only Pressed reaches the second switch.
void pause_actions(Query<engine::Ref<ui::Interaction>, PauseAction, engine::Mut<ui::ImageNode>,
                         engine::Changed<ui::Interaction>>
                       buttons,
                   Res<plugins::hud::Skins> skins, ResMut<PauseMenu> menu, ResMut<settings_ui::SettingsPage> page,
                   Res<net::NetBridge> bridge, Commands commands, ResMut<engine::NextState<AppState>> next,
                   engine::MessageWriter<engine::AppExit> exit) {
  for (auto [interaction, action, image] : buttons) {
    const ui::Color base = action == PauseAction::Quit ? palette::warm_tint() : ui::Color::white();
    switch (*interaction) {
      case ui::Interaction::Hovered: image.set_if_neq(skins->button_image(palette::hover_tint())); continue;
      case ui::Interaction::None: image.set_if_neq(skins->button_image(base)); continue;
      case ui::Interaction::Pressed: image.set_if_neq(skins->pressed_image(base)); break;
    }
    switch (action) {
      case PauseAction::Resume: menu->open = false; break;
      case PauseAction::Settings:
        // The page number outlives the panel, so without this the settings would reopen on the
        // page last left.
        page->page = 0;
        menu->settings = true;
        break;
      case PauseAction::MainMenu:
        menu->open = false;
        bridge->commands.send({net::NetCommand::Disconnect{}});
        commands.remove_resource<LocalServer>();
        next->set(AppState::MainMenu);
        break;
      case PauseAction::Quit: exit.write(engine::AppExit::success()); break;
    }
  }
}

// Several waiting messages count as one. They are consumed even when the menu is closed, so an old
// one cannot close settings opened later.
void leave_settings(engine::MessageReader<settings_ui::SettingsClosed> closed, ResMut<PauseMenu> menu) {
  if (closed.is_empty()) return;
  closed.clear();
  if (menu.read().open) menu->settings = false;
}

// Acts only in a frame where the state changed. A change from one world state to another leaves
// the menu open.
void close_on_leaving_game(Res<engine::State<AppState>> state, ResMut<PauseMenu> menu) {
  if (!state.is_changed() || !menu.read().open) return;
  if (!is_world_state(state->get())) menu->open = false;
}

}  // namespace

void PausePlugin::build(engine::App& app) const {
  app.init_resource<PauseMenu>().init_resource<settings_ui::SettingsPage>().add_message<settings_ui::SettingsClosed>();
  // The console condition covers toggle_pause alone: with the console open the keys do not move
  // the menu, while drawing and buttons go on.
  app.add_systems(engine::Update,
                  engine::chain(engine::systems(toggle_pause).run_if(plugins::console::console_closed),
                                rebuild_pause_ui, pause_actions, leave_settings, close_on_leaving_game));
}

}  // namespace quarn::game::pause
