/*
 * Runs the self-update dialog while the main menu or server list is showing. On each update there,
 * chained systems advance the job, apply button presses, restart when ready and draw last, so the
 * panel already reflects a press handled in that pass. Decisions come from the update functions
 * working on shared resources; the code here turns their results into state changes, a browser
 * call, an exit message and a UI tree. Drawn remembers the last view, so the tree is rebuilt only
 * when the view differs. Leaving those menus removes the tree and empties Drawn, which makes a
 * return draw afresh.
 */
#include "flow/update/update_plugin.hpp"

#include "kit/ui/menu_kit.hpp"
#include "kit/ui/skins.hpp"
#include "kit/ui/widgets.hpp"
#include "shared/app_state.hpp"
#include "quarn/core/asset_source.hpp"
#include "quarn/core/log.hpp"
#include "quarn/engine/ui/interaction.hpp"
#include "quarn/engine/window.hpp"

namespace quarn::game::update_screen {

namespace ui = engine::ui;
namespace palette = plugins::hud::palette;
using engine::Commands;
using engine::Entity;
using engine::Query;
using engine::Res;
using engine::ResMut;

namespace {

// Without an AppState resource this is false, so the dialog systems stay idle and the negated
// condition lets hide_outside_menus run.
bool in_update_menus(std::optional<Res<engine::State<AppState>>> state) {
  return state && ((*state)->get() == AppState::MainMenu || (*state)->get() == AppState::ServerList);
}

void sweep(Res<update::Install> install) { update::sweep_leftovers(*install); }

// Opening is tried on each pass and not just at startup, because the release check may answer many
// frames later.
void pump_job(ResMut<update::UpdateJob> job, ResMut<update::Modal> modal, Res<update::UpdateStatus> status) {
  update::pump(*job);
  update::open_on_startup(*modal, *status);
}

// The Changed filter makes a button act when it becomes pressed, not on each frame it is held.
// handle_action changes the job and modal itself and hands back only what needs the engine: a
// state change or a link to open.
void handle_buttons(Query<engine::Ref<ui::Interaction>, update::Action, engine::Changed<ui::Interaction>> buttons,
                    ResMut<update::UpdateJob> job, ResMut<update::Modal> modal, Res<update::UpdateStatus> status,
                    Res<update::Install> install, ResMut<engine::NextState<AppState>> next) {
  for (auto [interaction, action] : buttons) {
    if (*interaction != ui::Interaction::Pressed) continue;
    const update::ActionEffect effect = update::handle_action(action, *job, *modal, *status, *install);
    if (effect.request_main_menu) next->set(AppState::MainMenu);
    if (effect.open_url) {
      // A browser that fails to open is only logged; the dialog and the remaining buttons carry
      // on.
      if (auto st = engine::open_url(*effect.open_url); !st) {
        core::log("game::update")->warn("[update] impossibile aprire il browser: {}", st.error().what());
      }
    }
  }
}

void restart(Res<update::UpdateJob> job, ResMut<update::RestartState> state,
             engine::MessageWriter<engine::AppExit> exit) {
  // Exits with success only once restart_when_ready reports true; until then this does nothing on
  // each pass.
  if (update::restart_when_ready(*state, *job)) exit.write(engine::AppExit::success());
}

ui::Color colour_of(const update::Srgba& c) { return ui::Color::srgba(c.r, c.g, c.b, c.a); }

void spawn_rows(engine::ChildSpawner& panel, const plugins::hud::Skins& skins, const std::vector<update::PanelRow>& rows) {
  for (const update::PanelRow& row : rows) {
    switch (row.kind) {
      case update::RowKind::Title: plugins::hud::spawn_screen_title(panel, row.text); break;
      case update::RowKind::Text: menu::spawn_panel_text(panel, row.text, row.font_px, colour_of(row.colour)); break;
      case update::RowKind::Bar: {
        ui::Node track;
        track.height = ui::px(12);
        panel.spawn(track, ui::BorderRadius::all(ui::px(4)),
                    ui::BackgroundColor{ui::Color::srgba(0.34f, 0.24f, 0.14f, 0.35f)})
            .with_children([&](engine::ChildSpawner& t) {
              ui::Node fill;
              // The fill is a share of the track's width: a percent of 40 covers two fifths of it.
              fill.width = ui::percent(static_cast<float>(row.percent));
              fill.height = ui::percent(100);
              t.spawn(fill, ui::BorderRadius::all(ui::px(3)), ui::BackgroundColor{colour_of(row.colour)});
            });
        break;
      }
      case update::RowKind::Button:
        // A button row without an action is left out, as there would be nothing for a press to do.
        if (row.action) menu::spawn_menu_button(panel, skins, row.text, *row.action);
        break;
    }
  }
}

void sync_panel(ResMut<Drawn> drawn, Res<update::UpdateJob> job, Res<update::Modal> modal,
                Res<update::UpdateStatus> status, Res<update::Install> install, Res<update::RestartState> restart,
                Res<plugins::hud::Skins> skins, Query<Entity, engine::With<UpdateUi>> roots, Commands commands) {
  update::ModalView view = update::compute_view(job->state, *modal, *status, *install, *restart);
  // An empty Drawn equals no view, so the first pass always goes on. An equal view keeps the
  // existing entities, and with them the buttons' Interaction state.
  if (drawn.read().view == view) return;
  drawn->view = view;
  // The old tree goes before the hidden check below; with the order swapped, a dialog that closes
  // would stay on screen.
  for (Entity e : roots) commands.entity(e).despawn_recursive();
  if (std::holds_alternative<update::ViewHidden>(view)) return;
  const ui::Node root = plugins::hud::screen_root_node();
  // The veil is a button so that nothing beneath it can be clicked.
  commands.spawn(root, UpdateUi{}, ui::Button{}, ui::GlobalZIndex{50},
                 ui::BackgroundColor{ui::Color::srgba(0.05f, 0.03f, 0.02f, 0.55f)})
      .with_children([&](engine::ChildSpawner& veil) {
        const ui::Node panel = plugins::hud::screen_panel_node(440, 12);
        veil.spawn(panel, skins->panel_image()).with_children([&](engine::ChildSpawner& p) {
          spawn_rows(p, *skins, update::panel_rows(view));
        });
      });
}

void hide_outside_menus(ResMut<Drawn> drawn, Query<Entity, engine::With<UpdateUi>> roots, Commands commands) {
  // Drawn is empty once the tree has been removed, so the despawn happens once after leaving the
  // menus and not on every frame.
  if (!drawn.read().view) return;
  drawn->view.reset();
  for (Entity e : roots) commands.entity(e).despawn_recursive();
}

}  // namespace

void UpdatePlugin::build(engine::App& app) const {
  const bool bundle_open = core::installed_asset_bundle() != nullptr;
  // The executable's path now, before an update can replace the file.
  const std::optional<std::filesystem::path> executable = update::running_executable();
  // The kind of install is settled once, from the open asset bundle and the path; the systems only
  // read it afterwards.
  app.insert_resource(update::decide_install(bundle_open, executable));
  update::RestartState restart_state;
  restart_state.executable = executable;
  app.insert_resource(std::move(restart_state));
  app.init_resource<update::UpdateJob>().init_resource<update::Modal>().init_resource<Drawn>();
  // Keeps a status that is already there, so the order in which plugins are added cannot wipe out
  // a known release.
  if (!app.world().contains_resource<update::UpdateStatus>()) app.insert_resource(update::UpdateStatus{update::UpdateUnknown{}});
  app.add_systems(engine::Startup, sweep);
  app.add_systems(engine::Update,
                  engine::chain(pump_job, handle_buttons, restart, sync_panel).run_if(in_update_menus));
  app.add_systems(engine::Update, engine::systems(hide_outside_menus).run_if(engine::not_(in_update_menus)));
}

}  // namespace quarn::game::update_screen
