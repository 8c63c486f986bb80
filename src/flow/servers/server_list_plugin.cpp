/*
 * Shows the multiplayer screen as one of four views: the password form, fetching, an error or the
 * list. Entering the state clears the selection and requests the list; after that, pings and
 * button presses change ServerBrowser and Selection, and sync_screen turns those into a view.
 * Drawn remembers the view, the rows and their text entities, so that a new ping rewrites a text
 * instead of rebuilding the screen. Row i stands for servers[i] throughout, and the Join button
 * relies on that index.
 */
#include "flow/servers/server_list_plugin.hpp"

#include "flow/local_server.hpp"
#include "flow/servers/ping_msg.hpp"
#include "kit/ui/menu_kit.hpp"
#include "kit/ui/widgets.hpp"
#include "net/account.hpp"
#include "net/bridge.hpp"
#include "settings/settings.hpp"
#include "shared/app_state.hpp"
#include "quarn/protocol/handshake.hpp"
#include "quarn/protocol/text.hpp"

namespace quarn::game::servers {

namespace ui = engine::ui;
namespace palette = plugins::hud::palette;
using engine::Commands;
using engine::Entity;
using engine::Query;
using engine::Res;
using engine::ResMut;
using menu::FormField;
using menu::FormState;

namespace {

// Run on entering the screen, so a password typed on an earlier visit does not survive.
void reset_selection(ResMut<Selection> selection, ResMut<FormState> form) {
  selection->entry.reset();
  form->password.clear();
  form->focus.reset();
}

void refresh_list(ResMut<net::ServerBrowser> browser) { net::request_server_list(*browser); }

// With no view remembered, the next sync_screen can neither return early nor update in place and
// must build the screen. The entities in row_texts must go too, since cleanup despawns them on
// leaving.
void forget_drawn(ResMut<Drawn> drawn) {
  drawn->view.reset();
  drawn->rows.clear();
  drawn->row_texts.clear();
}

void cleanup(Query<Entity, engine::With<menu::MenuUi>> q, Commands commands) {
  menu::despawn_all<menu::MenuUi>(q, commands);
}

// Keyed by address, so a later time replaces an earlier one. The browser is written only when a
// ping arrived, which is what makes sync_screen look again.
void receive_pings(engine::MessageReader<PingMsg> pings, ResMut<net::ServerBrowser> browser) {
  for (const PingMsg& p : pings.read()) browser->pings[p.addr] = p.ms;
}

// An entry whose address cannot be read starts no connection and leaves the state as it is.
void join(const net::ServerEntry& entry, std::optional<std::string> password, const net::Settings& settings,
          const net::Account& account, const net::NetBridge& bridge, engine::NextState<AppState>& next) {
  auto addr = net::entry_address(entry);
  if (!addr) return;
  connect_to_server(*addr, std::move(password), settings.player_name, account, bridge, next);
}

void handle_actions(ResMut<net::ServerBrowser> browser, ResMut<Selection> selection, ResMut<FormState> form,
                    Res<net::Settings> settings, Res<net::Account> account, Res<net::NetBridge> bridge,
                    ResMut<engine::NextState<AppState>> next,
                    Query<engine::Ref<ui::Interaction>, Action, engine::Has<menu::Disabled>,
                          engine::Changed<ui::Interaction>>
                        buttons) {
  for (auto [interaction, action, disabled] : buttons) {
    if (disabled || *interaction != ui::Interaction::Pressed) continue;
    switch (action.kind) {
      case Action::Kind::Back: next->set(AppState::MainMenu); break;
      case Action::Kind::Refresh:
        browser->pings.clear();
        net::request_server_list(*browser);
        break;
      case Action::Kind::Join: {
        // The index was fixed when the row was spawned, and the list may have become shorter
        // since.
        if (action.index >= browser.read().servers.size()) break;
        const net::ServerEntry entry = browser.read().servers[action.index];
        if (entry.password_required) {
          // Nothing is sent yet: setting the entry brings up the password view, and Connect joins
          // later. The selection keeps a copy, so a list replaced meanwhile does not affect it.
          form->password.clear();
          form->focus = FormField::Password;
          selection->entry = entry;
        } else {
          join(entry, std::nullopt, *settings, *account, *bridge, *next);
        }
        break;
      }
      case Action::Kind::Connect: {
        if (!selection.read().entry) break;
        // The view points into the form's own string, so the password is copied before it is
        // passed on. When nothing is left after trimming, no password is sent rather than an empty
        // one.
        const std::string_view typed = protocol::trim_white(form.read().password);
        std::optional<std::string> password;
        if (!typed.empty()) password = std::string(typed);
        join(*selection.read().entry, std::move(password), *settings, *account, *bridge, *next);
        break;
      }
      case Action::Kind::Cancel:
        // Without an entry, current_view falls back to the fetching, error or list view.
        selection->entry.reset();
        form->focus.reset();
        break;
    }
  }
}

// Spawns one row and records it in Drawn. Calls must come in list order with both vectors cleared
// beforehand, so that rows[i] and row_texts[i] describe the same server.
void spawn_row(engine::ChildSpawner& panel, const plugins::hud::Skins& skins, const Drawn::Row& row,
               std::uint64_t index, Drawn& drawn) {
  ui::Node n;
  n.height = ui::px(52);
  n.flex_shrink = 0.0f;  // a long list scrolls; its rows never squeeze
  n.flex_direction = ui::FlexDirection::Row;
  n.justify_content = ui::JustifyContent::SpaceBetween;
  n.align_items = ui::AlignItems::Center;
  n.padding = ui::UiRect::axes(ui::px(12), ui::px(0));
  std::pair<Entity, Entity> texts;
  // Used by both kinds of row; it also hands out the two text entities that update_rows_in_place
  // writes to later.
  auto fill = [&](engine::ChildSpawner& r) {
    texts.first = r.spawn(ui::Node{}, ui::Text{row.title, 15.0f, row.joinable ? palette::ink() : palette::faded_ink()}).id();
    ui::Text t{row.detail, 13.0f, palette::faded_ink()};
    t.justify = ui::JustifyText::Right;
    texts.second = r.spawn(ui::Node{}, t).id();
  };
  if (row.joinable) {
    panel.spawn(n, ui::Button{}, skins.button_image(), menu::ThemedButton{false}, Action{Action::Kind::Join, index})
        .with_children(fill);
  } else {
    // This button carries no Action, so the query in handle_actions does not match it. That
    // difference in components is why a row that changes its joinable state has to be spawned
    // anew.
    panel.spawn(n, ui::Button{}, skins.button_image(palette::disabled_tint()), menu::Disabled{}).with_children(fill);
  }
  drawn.rows.push_back(row);
  drawn.row_texts.push_back(texts);
}

// Each listed server is pinged once per refresh, whether it answers or not.
// Written only when there is someone to ask, so that the list does not count
// as changed in the next frame.
void ping_new_servers(ResMut<net::ServerBrowser>& browser, const net::NetBridge& bridge) {
  std::vector<net::SocketAddr> ask;
  const net::ServerBrowser& b = browser.read();
  for (const net::ServerEntry& e : b.servers) {
    auto addr = net::entry_address(e);
    // Skips entries without an address, those already answered and those already asked. With one
    // server answered, one asked but silent and one new, only the new one is sent.
    if (!addr || b.pings.count(*addr) || b.pinged.count(*addr)) continue;
    ask.push_back(*addr);
  }
  if (ask.empty()) return;
  // Must come before the send, which moves the addresses out of ask.
  browser->pinged.insert(ask.begin(), ask.end());
  bridge.commands.send({net::NetCommand::Ping{std::move(ask)}});
}

std::vector<Drawn::Row> current_rows(const net::ServerBrowser& b) {
  std::vector<Drawn::Row> rows;
  rows.reserve(b.servers.size());
  for (const net::ServerEntry& e : b.servers) rows.push_back(row_of(e, net::ping_of(b, e)));
  return rows;
}

// Rows whose texts changed are rewritten; false when the rows changed more
// than that (another count, a row became joinable or not).
bool update_rows_in_place(Drawn& drawn, std::vector<Drawn::Row>& rows, Query<engine::Mut<ui::Text>>& texts) {
  // Both checks finish before anything is written. On false, rows is still whole, and sync_screen
  // can build the new screen from it.
  if (rows.size() != drawn.rows.size() || drawn.row_texts.size() != drawn.rows.size()) return false;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].joinable != drawn.rows[i].joinable) return false;
  }
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // A row is moved out of rows only when it differs, so after a return of true the caller must
    // not use rows any more.
    if (rows[i] == drawn.rows[i]) continue;
    if (auto t = texts.get(drawn.row_texts[i].first)) (*t)->value = rows[i].title;
    if (auto t = texts.get(drawn.row_texts[i].second)) (*t)->value = rows[i].detail;
    drawn.rows[i] = std::move(rows[i]);
  }
  return true;
}

// Works in three stages: return if nothing changed, rewrite texts if the view is the same,
// otherwise despawn and build. The form is not among the conditions, so typing a password does not
// rebuild the screen.
void sync_screen(Res<plugins::hud::Skins> skins, ResMut<net::ServerBrowser> browser, Res<Selection> selection,
                 Res<FormState> form, Res<net::NetBridge> bridge, ResMut<Drawn> drawn,
                 Query<Entity, engine::With<menu::MenuUi>> roots, Query<engine::Mut<ui::Text>> texts,
                 Commands commands) {
  // Nothing the screen shows changed: a frame costs nothing however long the list.
  if (drawn.read().view && !browser.is_changed() && !selection.is_changed()) return;
  Drawn::View view = current_view(browser.read(), *selection);
  const bool list = std::holds_alternative<Drawn::List>(view);
  if (list) ping_new_servers(browser, *bridge);
  std::vector<Drawn::Row> rows;
  if (list) rows = current_rows(browser.read());
  // The view is compared first, so rows are not moved from when the view differs. A view other
  // than the list has no rows to update and is finished here.
  if (drawn.read().view == view && (!list || update_rows_in_place(*drawn, rows, texts))) return;
  drawn->view = view;
  // spawn_row appends to both vectors, so leftovers would shift the indices and pair rows with
  // despawned texts.
  drawn->rows.clear();
  drawn->row_texts.clear();
  menu::despawn_all<menu::MenuUi>(roots, commands);
  menu::spawn_menu_screen(commands, *skins, [&](engine::ChildSpawner& panel) {
    if (auto* password = std::get_if<Drawn::Password>(&view)) {
      plugins::hud::spawn_screen_title(panel, password->name);
      menu::spawn_panel_text(panel, "This server is password protected.", 13.0f, palette::faded_ink());
      plugins::hud::spawn_form_field(panel, *skins, *form, "Password", FormField::Password);
      menu::spawn_menu_button(panel, *skins, "Connect", Action{Action::Kind::Connect});
      menu::spawn_menu_button(panel, *skins, "Back", Action{Action::Kind::Cancel});
      return;
    }
    plugins::hud::spawn_screen_title(panel, "Multiplayer");
    if (std::holds_alternative<Drawn::Fetching>(view)) {
      menu::spawn_panel_text(panel, "Fetching the server list…", 13.0f, palette::faded_ink());
    } else if (auto* failed = std::get_if<Drawn::Failed>(&view)) {
      menu::spawn_panel_text(panel, "⚠ " + failed->text, 14.0f, palette::warning_ink());
    } else if (rows.empty()) {
      menu::spawn_panel_text(panel, "No servers are up right now. Try again in a minute.", 13.0f, palette::faded_ink());
    } else {
      ui::Node list_node;
      list_node.flex_direction = ui::FlexDirection::Column;
      list_node.row_gap = ui::px(8);
      list_node.max_height = ui::vh(60);
      list_node.overflow = ui::Overflow::scroll_y();
      // A rebuild spawns a new ScrollPosition, while an update in place leaves the existing one
      // alone, so arriving pings do not move the list.
      panel.spawn(list_node, engine::ui::ScrollPosition{}).with_children([&](engine::ChildSpawner& list_rows) {
        for (std::size_t i = 0; i < rows.size(); ++i) spawn_row(list_rows, *skins, rows[i], i, *drawn);
      });
    }
    menu::spawn_menu_button(panel, *skins, "Refresh", Action{Action::Kind::Refresh});
    menu::spawn_menu_button(panel, *skins, "Back", Action{Action::Kind::Back});
  });
}

}  // namespace

// An unknown code is shown as it came.
std::string region_name(const std::string& code) {
  if (code == "EU") return "Europe";
  if (code == "NA_EAST") return "N. America East";
  if (code == "NA_WEST") return "N. America West";
  if (code == "APAC") return "Asia Pacific";
  return code;
}

// An entry that states no protocol version counts as matching; one with another version, or
// without a usable address, cannot be joined.
bool joinable(const net::ServerEntry& entry) {
  const bool version_ok = !entry.protocol_version || *entry.protocol_version == protocol::PROTOCOL_VERSION;
  return version_ok && net::entry_address(entry).has_value();
}

// The order is the priority: a chosen server hides everything else, and a running fetch hides the
// error of an earlier one.
Drawn::View current_view(const net::ServerBrowser& browser, const Selection& selection) {
  if (selection.entry) return Drawn::Password{selection.entry->name};
  if (browser.fetching) return Drawn::Fetching{};
  if (browser.error) return Drawn::Failed{*browser.error};
  return Drawn::List{};
}

// Both texts have two lines. With 3 of 16 players and a ping of 48 the detail reads "3/16" over
// "48 ms"; before a ping is known the second line is "…". A ping of 0 still counts as known.
Drawn::Row row_of(const net::ServerEntry& entry, std::optional<std::uint32_t> ping) {
  Drawn::Row row;
  row.joinable = joinable(entry);
  row.title = fmt::format("{}\n{}", entry.name, region_name(entry.region));
  if (!row.joinable) {
    row.detail = "different\nversion";
  } else if (ping) {
    row.detail = fmt::format("{}/{}\n{} ms", entry.players, entry.max_players, *ping);
  } else {
    row.detail = fmt::format("{}/{}\n…", entry.players, entry.max_players);
  }
  return row;
}

void ServerListPlugin::build(engine::App& app) const {
  app.init_resource<Drawn>().init_resource<Selection>().add_message<PingMsg>();
  // forget_drawn runs on entering as well as on leaving, so the first sync_screen of a visit
  // builds the screen.
  app.add_systems(engine::OnEnter(AppState::ServerList), engine::systems(reset_selection, refresh_list, forget_drawn));
  app.add_systems(engine::OnExit(AppState::ServerList), engine::systems(cleanup, forget_drawn));
  app.add_systems(engine::Update, engine::systems(receive_pings, handle_actions, sync_screen)
                                      .run_if(engine::in_state(AppState::ServerList)));
}

}  // namespace quarn::game::servers
