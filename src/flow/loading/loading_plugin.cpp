/*
 * Builds the loading screen, fills it from the current progress and decides when loading is over.
 * Entering the state spawns two separate trees, the main screen and a panel for other players; the
 * update systems then find their parts by marker components and row indices. The server's
 * preparation report and the client's own checks become a list of steps, whose finished share
 * gives the percentage that is shown, sent to the server and used to choose the next state.
 */
#include "flow/loading/loading_plugin.hpp"

#include "gameplay/buildings/buildings_types.hpp"
#include "gameplay/units/units_types.hpp"
#include "gameplay/veins/veins_types.hpp"
#include "kit/ui/skins.hpp"
#include "kit/ui/widgets.hpp"
#include "net/bridge.hpp"
#include "shared/app_state.hpp"
#include "shared/session.hpp"
#include "quarn/core/log.hpp"
#include "quarn/engine/asset.hpp"

namespace quarn::game::loading {

namespace ui = engine::ui;
namespace palette = plugins::hud::palette;
using engine::Commands;
using engine::Entity;
using engine::Query;
using engine::Res;
using engine::ResMut;

namespace {

ui::Color bar_track() { return ui::Color::srgba(0.34f, 0.24f, 0.14f, 0.35f); }
ui::Color active_ink() { return ui::Color::srgba(0.34f, 0.25f, 0.16f, 0.95f); }

// Loaded or failed: a model that cannot load must not hold the screen for ever
// (the asset server reports it; the feature shows nothing for it).
bool settled(engine::LoadState s) { return s == engine::LoadState::Loaded || s == engine::LoadState::Failed; }

// A model that loaded must also have its dependencies settled, while a failed one counts as
// settled without looking at them. A null handle means not yet, and an empty list gives true.
bool all_loaded(const engine::AssetServer& server, const std::vector<ModelHandle>& handles) {
  for (const ModelHandle& h : handles) {
    if (!h) return false;
    const engine::LoadState own = server.load_state(h->index);
    if (!settled(own)) return false;
    if (own == engine::LoadState::Loaded && !settled(server.recursive_dependency_load_state(h->index))) return false;
  }
  return true;
}

bool models_loaded(const std::optional<Res<engine::AssetServer>>& server,
                   const std::optional<Res<units::UnitAssets>>& units,
                   const std::optional<Res<veins::VeinAssets>>& veins,
                   const std::optional<Res<buildings::BuildingAssets>>& buildings) {
  // The asset resources are optional and may not exist in the first frames; a missing one means
  // not loaded, so progress waits for it.
  if (!server || !units || !veins || !buildings) return false;
  // Copied into a vector because all_loaded takes one; the other two lists are passed as they are.
  const std::vector<ModelHandle> unit_models((*units)->models.begin(), (*units)->models.end());
  return all_loaded(**server, unit_models) && all_loaded(**server, (*veins)->models) &&
         all_loaded(**server, (*buildings)->models);
}

void spawn_loading_ui(Commands commands, Res<plugins::hud::Skins> skins) {
  core::log("game")->info("caricamento del mondo in corso");
  ui::Node root = plugins::hud::screen_root_node();
  root.flex_direction = ui::FlexDirection::Column;
  root.row_gap = ui::px(14);
  ui::ImageNode paper{skins->parchment, ui::Color::white(), ui::ImageMode::Tiled};
  paper.tile_scale = 1.0f;
  commands.spawn(root, LoadRoot{}, ui::GlobalZIndex{100}, paper).with_children([&](engine::ChildSpawner& col) {
    plugins::hud::spawn_screen_backdrop(col);
    col.spawn(ui::Node{}, ui::Text{"Preparing the world…", 28.0f, palette::ink()});
    ui::Node bar;
    bar.width = ui::px(460);
    bar.height = ui::px(16);
    bar.border = ui::UiRect::all(ui::px(1));
    col.spawn(bar, ui::BorderColor{ui::Color::srgba(0.55f, 0.40f, 0.24f, 0.9f)}, ui::BorderRadius::all(ui::px(4)),
              ui::BackgroundColor{bar_track()})
        .with_children([](engine::ChildSpawner& b) {
          // The fill starts at zero width, and update_loading widens it as a percentage of the
          // bar, so the bar's size can change without touching that code.
          ui::Node fill;
          fill.width = ui::percent(0);
          fill.height = ui::percent(100);
          b.spawn(fill, ui::BorderRadius::all(ui::px(3)), ui::BackgroundColor{palette::amber()}, LoadBarFill{});
        });
    col.spawn(ui::Node{}, ui::Text{"0%", 15.0f, active_ink()}, LoadPctText{});
    ui::Node steps;
    steps.flex_direction = ui::FlexDirection::Column;
    steps.margin = ui::UiRect::only_top(ui::px(14));
    steps.row_gap = ui::px(6);
    col.spawn(steps).with_children([](engine::ChildSpawner& list) {
      // The rows start empty and carry their index, which update_loading uses to pick the matching
      // step line.
      for (std::uint8_t i = 0; i < kSteps; ++i) {
        list.spawn(ui::Node{}, ui::Text{"", 14.0f, palette::faded_ink()}, LoadRow{i});
      }
    });
  });
  // The peer panel is a second root, outside the main column's layout, so it needs its own marker
  // and its own removal.
  ui::Node peers;
  peers.position_type = ui::PositionType::Absolute;
  peers.right = ui::px(16);
  peers.top = ui::px(16);
  peers.width = ui::px(210);
  peers.flex_direction = ui::FlexDirection::Column;
  peers.align_items = ui::AlignItems::Stretch;
  peers.padding = ui::UiRect::axes(ui::px(11.5f), ui::px(10));
  peers.row_gap = ui::px(6);
  // Hidden until update_peers finds another player, so a lone player does not see an empty panel.
  commands.spawn(peers, PeerRoot{}, ui::GlobalZIndex{101}, engine::Visibility::Hidden, skins->panel_image())
      .with_children([](engine::ChildSpawner& panel) {
        ui::Node title;
        title.margin = ui::UiRect::only_bottom(ui::px(2));
        panel.spawn(title, ui::Text{"Other players", 13.0f, active_ink()}, PeerTitle{});
        // A fixed number of rows is spawned once and reused; players beyond kPeerRows are not
        // listed.
        for (std::uint8_t i = 0; i < kPeerRows; ++i) {
          ui::Node row;
          row.flex_direction = ui::FlexDirection::Column;
          row.row_gap = ui::px(2);
          // The index is captured by value and put on the row, its name and its fill, so each of
          // them can be updated by a separate query.
          panel.spawn(row, PeerRow{i}, engine::Visibility::Hidden).with_children([i](engine::ChildSpawner& r) {
            r.spawn(ui::Node{}, ui::Text{"", 12.0f, palette::ink()}, PeerName{i});
            ui::Node track;
            track.width = ui::percent(100);
            track.height = ui::px(6);
            r.spawn(track, ui::BorderRadius::all(ui::px(3)), ui::BackgroundColor{bar_track()})
                .with_children([i](engine::ChildSpawner& t) {
                  ui::Node fill;
                  fill.width = ui::percent(0);
                  fill.height = ui::percent(100);
                  t.spawn(fill, ui::BorderRadius::all(ui::px(3)), ui::BackgroundColor{palette::amber()}, PeerFill{i});
                });
          });
        }
      });
}

// Both roots go with their children; leaving one out would keep it on screen in the next state.
void despawn_loading_ui(Query<Entity, engine::With<LoadRoot>> main, Query<Entity, engine::With<PeerRoot>> peers,
                        Commands commands) {
  for (Entity e : main) commands.entity(e).despawn_recursive();
  for (Entity e : peers) commands.entity(e).despawn_recursive();
}

// Computes the step lines once and derives rows, bar, label, report and state change from them, so
// all of these agree within a frame.
void update_loading(ResMut<LoadStatus> status, Res<Session> session, Res<net::NetBridge> bridge,
                    std::optional<Res<engine::AssetServer>> server, std::optional<Res<veins::VeinRegistry>> registry,
                    std::optional<Res<units::UnitAssets>> unit_assets, std::optional<Res<veins::VeinAssets>> vein_assets,
                    std::optional<Res<buildings::BuildingAssets>> building_assets,
                    ResMut<engine::NextState<AppState>> next, Query<LoadRow, engine::Mut<ui::Text>> rows,
                    Query<engine::Mut<ui::Text>, engine::With<LoadPctText>> pct,
                    Query<engine::Mut<ui::Node>, engine::With<LoadBarFill>> fill) {
  const bool models = models_loaded(server, unit_assets, vein_assets, building_assets);
  // Vein placement counts only once the registry exists and has been delivered.
  const bool placed = registry && (*registry)->delivered;
  const auto lines = step_lines(status.read(), models, placed);
  for (auto [row, text] : rows) {
    // Keeps an index beyond the step list from reading past the array.
    if (row.index >= kSteps) continue;
    const StepLine& line = lines[row.index];
    const ui::Color color = line.done ? palette::ink() : line.active ? active_ink() : palette::faded_ink();
    // Text is written only when it differs, so a frame without progress leaves the components
    // untouched.
    if (text.read().value != line.text || text.read().color != color) {
      text->value = line.text;
      text->color = color;
    }
  }
  const std::uint8_t p = percent_of(lines);
  if (auto bar = fill.first()) {
    const ui::Val width = ui::percent(static_cast<float>(p));
    if (bar->read().width != width) (*bar)->width = width;
  }
  if (auto label = pct.first()) {
    const std::string shown = fmt::format("{}%", p);
    if (label->read().value != shown) (*label)->value = shown;
  }
  // The last sent value starts empty, so even 0 % is sent once; after that a message goes out only
  // when the percentage changes.
  if (status.read().sent != p) {
    net::send_to_server(*bridge, protocol::ClientMsg::LoadingStatus{p});
    status->sent = p;
  }
  // The state change is requested once per loading; the flag is cleared together with the rest of
  // LoadStatus when a new join is accepted.
  if (p == 100 && !status.read().finished) {
    status->finished = true;
    // A session that is ready to play enters the game directly, any other has to place its town
    // hall first.
    next->set(session->ready_to_play() ? AppState::InGame : AppState::TownHallPlacement);
  }
}

void update_peers(Res<Session> session, Query<engine::Mut<engine::Visibility>, engine::With<PeerRoot>> root,
                  Query<engine::Mut<engine::Visibility>, engine::With<PeerTitle>> title,
                  Query<PeerRow, engine::Mut<engine::Visibility>> rows, Query<PeerName, engine::Mut<ui::Text>> names,
                  Query<PeerFill, engine::Mut<ui::Node>> fills) {
  // The pointers refer to rows inside the session and are used only within this call.
  std::vector<const protocol::PlayerListEntry*> others;
  // Without the own identity the local player could not be told apart from the others, so the list
  // stays empty until both are known.
  if (session->players && session->me) {
    for (const auto& row : session->players->rows) {
      if (row.identity != *session->me) others.push_back(&row);
    }
  }
  const bool any = !others.empty();
  if (auto r = root.first()) r->set_if_neq(any ? engine::Visibility::Visible : engine::Visibility::Hidden);
  if (auto t = title.first()) t->set_if_neq(any ? engine::Visibility::Inherited : engine::Visibility::Hidden);
  for (auto [row, vis] : rows) {
    // Inherited makes a used row follow the panel, so hiding the root hides the rows with it.
    vis.set_if_neq(row.index < others.size() ? engine::Visibility::Inherited : engine::Visibility::Hidden);
  }
  for (auto [name, text] : names) {
    // Unused rows keep their old text; that doesn't show, because the loop above has hidden them.
    if (name.index >= others.size()) continue;
    const std::string shown = fmt::format("{}  {}%", others[name.index]->name, others[name.index]->loading);
    if (text.read().value != shown) text->value = shown;
  }
  for (auto [fill, node] : fills) {
    if (fill.index >= others.size()) continue;
    // The bar stops at its full width even if a player reports more than 100.
    const ui::Val width = ui::percent(static_cast<float>(std::min<std::uint8_t>(others[fill.index]->loading, 100)));
    if (node.read().width != width) node->width = width;
  }
}

}  // namespace

// The first four lines come from the server's report and become active when one has arrived; the
// last two describe work on the client and are active from the start.
std::array<StepLine, kSteps> step_lines(const LoadStatus& status, bool models_loaded, bool veins_placed) {
  const bool reported = status.prep.has_value();
  const protocol::PrepStage none{};
  // Returns a reference to the report's entry or to the local default, so no stage is copied and
  // lines can be built before the first report.
  auto stage = [&](std::size_t i) -> const protocol::PrepStage& { return reported ? (*status.prep)[i] : none; };
  std::array<StepLine, kSteps> lines;
  lines[0] = {stage(0).ready ? fmt::format("Rivers ready ({} nearby cells)", stage(0).done) : "Loading rivers…",
              stage(0).ready, reported};
  lines[1] = {stage(1).ready ? fmt::format("Veins generated: {}", stage(1).done) : "Generating veins…", stage(1).ready,
              reported};
  // This step shows a running count of faces instead of switching to another text when it is
  // ready.
  lines[2] = {fmt::format("Terrain nav (fine grid): {}/{} faces", stage(2).done, stage(2).total), stage(2).ready,
              reported};
  lines[3] = {stage(3).ready ? fmt::format("Coarse grid + quadtree: {} cells", stage(3).done)
                             : "Building coarse grid + quadtree…",
              stage(3).ready, reported};
  lines[4] = {models_loaded ? "Models loaded (units, minerals, buildings)" : "Loading models…", models_loaded, true};
  lines[5] = {veins_placed ? "Vein placement ready (client)" : "Computing vein placement (client)…", veins_placed, true};
  return lines;
}

// Each finished step weighs the same, and the division rounds down: with six steps, five done give
// 500 / 6 = 83. The result is 100 only when all are done, which update_loading takes as the end of
// loading.
std::uint8_t percent_of(const std::array<StepLine, kSteps>& lines) {
  unsigned done = 0;
  for (const StepLine& l : lines) done += l.done ? 1 : 0;
  return static_cast<std::uint8_t>(done * 100 / kSteps);
}

void LoadingPlugin::build(engine::App& app) const {
  app.init_resource<LoadStatus>();
  // The trees exist only between entering and leaving Loading, the same span in which the update
  // systems run.
  app.add_systems(engine::OnEnter(AppState::Loading), spawn_loading_ui);
  app.add_systems(engine::OnExit(AppState::Loading), despawn_loading_ui);
  app.add_systems(engine::Update,
                  engine::systems(update_loading, update_peers).run_if(engine::in_state(AppState::Loading)));
}

}  // namespace quarn::game::loading
