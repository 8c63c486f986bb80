/*
 * Builds the main menu, settings shell and connecting screen on entering their states and removes
 * them by their MenuUi mark on leaving. Between those points the update systems turn button
 * presses into state changes, and clicks and keys into edits of the shared FormState, from which
 * the field texts and tints are redrawn. The typed name reaches the settings when it is committed:
 * on starting single-player, quitting or closing the settings. The main menu is also rebuilt in
 * place when the update status or the offline flag changes.
 */
#include "flow/menu/menu_plugin.hpp"

#include "flow/launch_args.hpp"
#include "flow/local_server.hpp"
#include "flow/settings_ui/commit_name.hpp"
#include "flow/settings_ui/settings_ui_types.hpp"
#include "input/input_plugin.hpp"
#include "input/pad_nav.hpp"
#include "kit/ui/menu_kit.hpp"
#include "kit/ui/skins.hpp"
#include "kit/ui/widgets.hpp"
#include "net/account.hpp"
#include "net/bridge.hpp"
#include "settings/settings.hpp"
#include "settings/settings_writer.hpp"
#include "shared/console_types.hpp"
#include "shared/session.hpp"
#include "quarn/engine/input.hpp"
#include "quarn/protocol/text.hpp"
#include "quarn/update/screen.hpp"
#include "quarn/update/update_check.hpp"
#include "quarn/update/version.hpp"

namespace quarn::game::menu {

namespace ui = engine::ui;
namespace palette = plugins::hud::palette;
using engine::Commands;
using engine::Entity;
using engine::Query;
using engine::Res;
using engine::ResMut;
using plugins::hud::Skins;

namespace {

// Returns a pointer into `status`, or null when it holds anything other than an available update.
// The pointer must not outlive the status.
const update::UpdateAvailable* newer_release(const update::UpdateStatus& status) {
  return std::get_if<update::UpdateAvailable>(&status);
}

// Shared by the entry system and the rebuild, so both give the same menu for the same resources.
void spawn_main_menu_tree(Commands& commands, const Skins& skins, const Session& session,
                          const update::UpdateStatus& status, const net::Account& account) {
  const update::UpdateAvailable* newer = newer_release(status);
  spawn_menu_screen(commands, skins, [&](engine::ChildSpawner& panel) {
    plugins::hud::spawn_screen_title(panel, "QUARN");
    ui::Node version_line;
    version_line.margin = ui::UiRect::only_bottom(ui::px(6));
    if (!newer) {
      panel.spawn(version_line, ui::Text{fmt::format("v{}", update::kClientVersion), 12.0f, palette::faded_ink()});
    } else {
      panel.spawn(version_line, ui::Text{fmt::format("v{}  →  v{} available", update::kClientVersion, newer->version),
                                         12.0f, palette::amber()});
      panel.spawn(version_line,
                  ui::Text{fmt::format("Multiplayer needs the latest version — game rules may differ.\nUpdate at {}",
                                       update::download_page()),
                           13.0f, palette::ink()});
    }
    if (account.stored && !account.stored->username.empty()) {
      spawn_panel_text(panel, "Signed in as " + account.stored->username, 13.0f, palette::faded_ink());
    }
    // The text of the last ended session stays in the session resource, so it is shown on each
    // return to this menu until something clears it, as an accepted connection does.
    if (session.net_text) spawn_panel_text(panel, "⚠ " + *session.net_text, 13.0f, palette::warning_ink());
    spawn_menu_button(panel, skins, "Single Player", Action::SinglePlayer);
    // A newer release keeps the button live even offline, because pressing it then opens the
    // update window and not the server list.
    if (newer || !account.offline) {
      spawn_menu_button(panel, skins, "Multiplayer", Action::Multiplayer);
    } else {
      ui::Node n;
      n.height = ui::px(46);
      n.justify_content = ui::JustifyContent::Center;
      n.align_items = ui::AlignItems::Center;
      // This button carries no Action, so handle_actions cannot match it.
      panel.spawn(n, ui::Button{}, skins.button_image(palette::disabled_tint()), Disabled{})
          .with_children([](engine::ChildSpawner& inner) {
            inner.spawn(ui::Node{}, ui::Text{"Multiplayer (no connection)", 16.0f, palette::faded_ink()});
          });
    }
    spawn_menu_button(panel, skins, "Settings", Action::Settings);
    if (account.stored) spawn_menu_button(panel, skins, "Sign out", Action::SignOut);
    spawn_menu_button(panel, skins, "Quit game", Action::Quit, true);
  });
}

void spawn_main_menu(Commands commands, Res<Skins> skins, Res<Session> session, Res<update::UpdateStatus> status,
                     Res<net::Account> account) {
  spawn_main_menu_tree(commands, *skins, *session, *status, *account);
}

void cleanup_menu(Query<Entity, engine::With<MenuUi>> q, Commands commands) { despawn_all<MenuUi>(q, commands); }

// What the shown main menu depends on for a rebuild. Other inputs, such as the session's text or
// the username, are not compared, so a change in them shows at the next build.
struct MenuSnapshot {
  update::UpdateStatus status;
  bool offline = false;
  bool operator==(const MenuSnapshot&) const = default;
};

void rebuild_main_menu_on_update(Res<update::UpdateStatus> status, Res<Skins> skins, Res<Session> session,
                                 Res<net::Account> account, Res<engine::State<AppState>> state, Commands commands,
                                 Query<Entity, engine::With<MenuUi>> roots, engine::Local<std::optional<MenuSnapshot>> last) {
  // The system runs in the other menu states too, and their screens carry MenuUi as well; without
  // this check a change of status would tear down the settings and put the main menu in their
  // place.
  if (state->get() != AppState::MainMenu) return;
  MenuSnapshot now{*status, account->offline};
  // `last` survives between visits. It is empty at first, so the first run rebuilds the menu once;
  // later entries rebuild only if the values changed since the last comparison.
  if (*last && **last == now) return;
  *last = now;
  // The snapshot is already recorded at this point. With no menu on screen there is nothing to
  // replace, and spawn_main_menu reads the current values when it builds one.
  if (roots.empty()) return;
  despawn_all<MenuUi>(roots, commands);
  spawn_main_menu_tree(commands, *skins, *session, *status, *account);
}

using PressedActions = Query<engine::Ref<ui::Interaction>, Action, engine::Has<Disabled>, engine::Changed<ui::Interaction>>;

void handle_actions(ResMut<net::Settings> settings, Res<net::SettingsWriter> writer, Res<FormState> form, ResMut<net::Account> account,
                    Res<update::UpdateStatus> status, ResMut<update::Modal> modal, Res<net::NetBridge> bridge,
                    Res<launch::LaunchArgs> args, Commands commands, engine::MessageWriter<engine::AppExit> exit,
                    ResMut<engine::NextState<AppState>> next, PressedActions buttons) {
  for (auto [interaction, action, disabled] : buttons) {
    // The interaction query reports releases and hovers as well, so anything but a press is passed
    // over.
    if (disabled || *interaction != ui::Interaction::Pressed) continue;
    switch (action) {
      case Action::SinglePlayer:
        // The name is committed first because start_local_server reads the player name from the
        // settings when the account has no username.
        settings_ui::commit_player_name(*settings, *writer, form->name);
        start_local_server(*settings, *account, *bridge, args->balance, commands, *next);
        break;
      case Action::Multiplayer:
        // With a newer release the state does not change: the update window opens, marked as
        // required, and multiplayer stays closed.
        if (!newer_release(*status)) {
          next->set(AppState::ServerList);
        } else {
          modal->open = true;
          modal->required = true;
        }
        break;
      case Action::Settings: next->set(AppState::Settings); break;
      case Action::SignOut:
        net::delete_account_file(*account);
        // Login goes straight back to MainMenu while the account holds a stored sign-in, so the
        // account is dealt with before the state changes.
        next->set(AppState::Login);
        break;
      case Action::Quit:
        // A name typed but not yet committed would be lost with the process, so it is saved before
        // the exit message is written.
        settings_ui::commit_player_name(*settings, *writer, form->name);
        exit.write(engine::AppExit::success());
        break;
    }
  }
}

// Picks the image from the interaction and whether the button is highlighted. set_if_neq leaves an
// image that is already right untouched.
void sync_button_skins(Res<Skins> skins,
                       Query<engine::Ref<ui::Interaction>, ThemedButton, engine::Mut<ui::ImageNode>, engine::Has<Disabled>,
                             engine::Changed<ui::Interaction>>
                           buttons) {
  for (auto [interaction, themed, image, disabled] : buttons) {
    // A disabled button keeps the tint it was spawned with; otherwise hovering would make it look
    // usable.
    if (disabled) continue;
    const ui::Color base = themed.highlighted ? palette::warm_tint() : ui::Color::white();
    switch (*interaction) {
      case ui::Interaction::Pressed: image.set_if_neq(skins->pressed_image(base)); break;
      // Hover uses one tint for plain and highlighted buttons; the warm tint comes back when the
      // pointer leaves.
      case ui::Interaction::Hovered: image.set_if_neq(skins->button_image(palette::hover_tint())); break;
      case ui::Interaction::None: image.set_if_neq(skins->button_image(base)); break;
    }
  }
}

// Moves the keyboard focus to the pressed field. A press elsewhere does not clear it here, so the
// last field keeps the keyboard.
void focus_clicks(ResMut<FormState> form,
                  Query<engine::Ref<ui::Interaction>, FieldWidget, engine::Changed<ui::Interaction>> fields) {
  for (auto [interaction, widget] : fields) {
    if (*interaction == ui::Interaction::Pressed) form->focus = widget.field;
  }
}

void text_input(ResMut<FormState> form, engine::MessageReader<engine::KeyboardInput> keys,
                Res<plugins::console::ConsoleState> console) {
  // The open console has the keyboard: its commands never land in a field.
  if (!form.read().focus || console->open) {
    // Keys that arrive without a focused field are thrown away. Left unread, they would be typed
    // into the next field to gain focus.
    keys.clear();
    return;
  }
  for (const engine::KeyboardInput& k : keys.read()) {
    // Releases are skipped so that a key counts once, and shortcuts so that a key combination does
    // not leave its letter in the field.
    if (k.state != engine::ButtonState::Pressed || engine::is_shortcut(k)) continue;
    apply_key_to_form(*form, k.logical_key);
  }
}

void sync_field_texts(Res<FormState> form, Res<Skins> skins, Query<engine::Mut<ui::Text>, FieldText> texts,
                      Query<engine::Mut<ui::ImageNode>, FieldWidget> widgets) {
  for (auto [text, field] : texts) {
    // The shown text is derived from the form again in each run and compared with the widget's, so
    // the form is the single source and the widget is written on a difference alone.
    std::string shown = field_display_text(*form, field.field);
    if (text.read().value != shown) text->value = std::move(shown);
  }
  for (auto [image, widget] : widgets) {
    // The focused field differs from the others by its tint alone; both use the pressed image as
    // their frame.
    const ui::Color tint = form->focus == widget.field ? palette::focus_tint() : ui::Color::white();
    image.set_if_neq(skins->pressed_image(tint));
  }
}

// Reloads the saved name on each entry to the settings, dropping any uncommitted edit, and clears
// the focus so that no field takes keys before it is clicked.
void sync_form_from_settings(Res<net::Settings> settings, ResMut<FormState> form) {
  form->name = settings->player_name;
  form->focus.reset();
}

void reset_settings_page(ResMut<settings_ui::SettingsPage> page) { page->page = 0; }

void spawn_settings(Commands commands, Res<Skins> skins) {
  const ui::Node root = plugins::hud::screen_root_node();
  // A modal panel: the gamepad focus stays inside it.
  commands.spawn(root, MenuUi{}, input::FocusScope{}).with_children([&](engine::ChildSpawner& screen) {
    plugins::hud::spawn_screen_backdrop(screen);
    screen.spawn(plugins::hud::settings_host_node(), skins->panel_image(), settings_ui::SettingsPanel{1});
  });
}

void leave_settings(engine::MessageReader<settings_ui::SettingsClosed> closed, Res<engine::State<AppState>> state,
                    Res<FormState> form, ResMut<net::Settings> settings, Res<net::SettingsWriter> writer,
                    ResMut<engine::NextState<AppState>> next) {
  if (closed.is_empty()) return;
  // Messages are consumed before the state is checked. One that arrives in another state is
  // dropped here and cannot close a later visit to the settings.
  closed.clear();
  if (state->get() != AppState::Settings) return;
  // Closing the page is what commits the name; until then the typed text lives in the form.
  settings_ui::commit_player_name(*settings, *writer, form->name);
  next->set(AppState::MainMenu);
}

// This screen has no buttons: it goes away when another system changes the state.
void spawn_connecting(Commands commands, Res<Skins> skins) {
  spawn_menu_screen(commands, *skins, [](engine::ChildSpawner& panel) {
    plugins::hud::spawn_screen_title(panel, "Connecting…");
    spawn_panel_text(panel, "Handshake and authentication in progress.", 13.0f, palette::faded_ink());
  });
}

}  // namespace

// The state resource is optional, so the condition is false, not an error, in an app without
// states.
bool in_menu(std::optional<Res<engine::State<AppState>>> state) { return state && is_menu_state((*state)->get()); }

// A focused field holds the keyboard while its menu is shown.
void hold_keyboard_for_field(Res<FormState> form, std::optional<Res<engine::State<AppState>>> state,
                             ResMut<input::TextFieldFocus> field) {
  // Focus counts while a menu is shown. The form can keep its focus after the menu is left, and
  // the menu check is what gives the keyboard back.
  const bool on = in_menu(state) && form->focus.has_value();
  if (field.read().on != on) field->on = on;
}

void MenuPlugin::build(engine::App& app) const {
  FormState form;
  // Single Player and Quit commit the form's name even if the settings were never opened, so the
  // form has to start with the saved one. This works if the settings resource exists when the
  // plugin is built; otherwise the form keeps its default.
  if (const auto* settings = app.world().get_resource<net::Settings>()) form.name = settings->player_name;
  app.insert_resource(std::move(form));
  app.init_resource<settings_ui::SettingsPage>().add_message<settings_ui::SettingsClosed>();
  app.add_systems(engine::OnEnter(AppState::MainMenu), spawn_main_menu);
  app.add_systems(engine::OnExit(AppState::MainMenu), cleanup_menu);
  // The order matters: the form and the page number are reset before the panel is spawned, so
  // nothing left from the last visit is shown.
  app.add_systems(engine::OnEnter(AppState::Settings),
                  engine::chain(sync_form_from_settings, reset_settings_page, spawn_settings));
  app.add_systems(engine::OnExit(AppState::Settings), cleanup_menu);
  app.add_systems(engine::OnEnter(AppState::Connecting), spawn_connecting);
  app.add_systems(engine::OnExit(AppState::Connecting), cleanup_menu);
  app.add_systems(engine::Update, engine::systems(focus_clicks, text_input, sync_button_skins, handle_actions,
                                                  sync_field_texts, leave_settings, rebuild_main_menu_on_update)
                                      .run_if(in_menu));
  app.init_resource<input::TextFieldFocus>();
  // Kept outside the in_menu condition on purpose: it must still run after a menu is left, to
  // switch the flag off. Running after text_input lets it see a focus changed by this frame's
  // keys.
  app.add_systems(engine::Update, engine::systems(hold_keyboard_for_field).after(text_input));
}

}  // namespace quarn::game::menu
