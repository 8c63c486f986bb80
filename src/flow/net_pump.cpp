/*
 * Drains the network event queue once per run and applies each event to the game. Pump has one
 * overload per event or server message: session data is written straight into Session, while
 * units, buildings, chat and other features receive messages through their sinks. The overloads
 * also guard what comes in: texts are cut to a display length, tables are bounded, and numbers are
 * checked before use. A welcome opens a session and moves to Loading; a refusal or disconnection
 * goes through end_of_session, which clears it. Player lists and the game's start decide between
 * capital placement and play.
 */
#include "flow/net_pump.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "flow/local_server.hpp"
#include "gameplay/chat/chat_text.hpp"
#include "shared/world_seed.hpp"
#include "quarn/core/log.hpp"
#include "quarn/core/log_limit.hpp"
#include "quarn/core/shown_text.hpp"

namespace quarn::game {

namespace {

using S = protocol::ServerMsg;
using net::NetEvent;

auto logger() { return core::log("game"); }

std::string shown_text(std::string_view s) { return core::shown_text(s, plugins::chat::kMaxShownText); }
std::string shown_name(std::string_view s) { return core::shown_text(s, plugins::chat::kMaxShownName); }

// Events taken from the queue at a time.
constexpr std::size_t kBatch = 256;

// Writes go through the resources' mutable handles, so a resource is marked
// changed only in frames that wrote it.
struct Pump {
  engine::ResMut<Session>& session;
  engine::ResMut<plugins::clock::GameClock>& clock;
  // The state when the run began. next.set does not alter it, so all events of one run are judged
  // by the same state, even those after a welcome.
  AppState current;
  engine::NextState<AppState>& next;
  FeatureSinks& features;
  engine::ResMut<plugins::chat::social::SocialUi>& social;
  engine::ResMut<loading::LoadStatus>& load;
  AdminSinks& admin;
  engine::Commands& commands;
  PumpLogs& logs;
  double now;  // the frame's time, for the log limits

  void play_state_rule() {
    // Outside the world states, such as during loading, the rule does nothing, so a player list
    // cannot pull the player out of the loading screen.
    if (!is_world_state(current)) return;
    const AppState target = session.read().ready_to_play() ? AppState::InGame : AppState::TownHallPlacement;
    // Setting the state only on a difference avoids asking for a change to the state the game is
    // already in.
    if (target != current) next.set(target);
  }

  // Every text that ends a session (the kick's reason, a refusal, the
  // connection's close) enters the game here, cleaned and cut once.
  void end_of_session(std::string_view reason) {
    std::string text = shown_text(reason);
    logger()->warn("rete: {}", text);
    session->net_text = std::move(text);
    // From here on, what belonged to the ended session is dropped, so the next one does not start
    // with its players or settlements. net_text is kept apart from this: the main menu shows it.
    session->me.reset();
    session->welcome.reset();
    session->role = 0;
    session->players.reset();
    session->territory.reset();
    session->home.reset();
    session->territories.clear();
    session->own_settlements.clear();
    session->foreign_settlements.clear();
    // Lets the next session log its own first dropped row.
    session->over_bounds_logged = false;
    // These features hold their own copies of the server's records, which clearing Session does
    // not reach, so each is told to empty itself.
    features.units.write({units::UnitsMsg::Reset{}});
    features.veins.write({veins::VeinsMsg::Reset{}});
    features.buildings.write({buildings::BuildingsMsg::Reset{}});
    features.trees.write({plugins::trees::TreesMsg::Reset{}});
    // The clearing above happens in any state; going back to the main menu is for states that
    // belong to a session.
    if (is_session_state(current)) {
      // A server started for this session has nobody left to serve.
      commands.remove_resource<LocalServer>();
      next.set(AppState::MainMenu);
    }
  }

  // Rows past a bound are dropped; the first drop of a session is logged.
  void over_bounds(std::string_view what, std::size_t bound) {
    // One flag serves all the bounds: once surplus players have been logged, surplus territories
    // in the same session are dropped silently.
    if (session.read().over_bounds_logged) return;
    session->over_bounds_logged = true;
    logger()->warn("il server manda più di {} {}: i successivi sono ignorati", bound, what);
  }

  void operator()(NetEvent::Welcome& e) {
    const protocol::Welcome& w = e.welcome;
    logger()->info("ingresso accettato: mondo con seme {}", w.world_seed);
    // Replaces the default seed registered at start-up with the one of the world being joined.
    commands.insert_resource(WorldSeed{w.world_seed});
    // The id has to be known before player lists arrive: they find the player's own row by
    // comparing with it.
    session->me = w.player;
    session->welcome = WelcomeInfo{w.world_seed, w.time_scale, w.max_players, w.min_players,
                                  w.setting_a,  w.setting_b,  w.has_password, w.late_join};
    session->role = static_cast<std::uint8_t>(w.role);
    // Clears the message left by an earlier session, so the main menu does not show it after this
    // one.
    session->net_text.reset();
    *load = loading::LoadStatus{};
    next.set(AppState::Loading);
  }
  void operator()(NetEvent::Rejected& e) { end_of_session(e.text); }
  void operator()(NetEvent::Disconnected& e) { end_of_session(e.text); }
  void operator()(NetEvent::PingResult& e) { features.pings.write({e.addr, e.ms}); }

  void operator()(S::PlayerList& m) {
    // The own row is looked for before the list is cut, so a player listed past the bound still
    // gets territory and home.
    if (session.read().me) {
      for (const auto& row : m.players) {
        if (row.identity != *session.read().me) continue;
        // A row without a view leaves the known territory alone, whereas the home below is
        // overwritten even when the row has none.
        if (row.view) session->territory = TerritoryCircle{row.view->center, row.view->zoom};
        session->home = row.home;
        break;
      }
    }
    if (m.players.size() > kMaxPlayerRows) {
      over_bounds("giocatori", kMaxPlayerRows);
      m.players.resize(kMaxPlayerRows);
    }
    // Names are cleaned after the cut, so no work goes into rows that were dropped.
    for (auto& row : m.players) row.name = shown_name(row.name);
    session->players = PlayersInfo{std::move(m.players), m.needed, m.capacity, m.phase == protocol::GamePhase::Running};
    // Called last, because the rule reads the session and must see the players and home just
    // stored.
    play_state_rule();
  }
  void operator()(S::Clock& m) {
    clock->time = clock_value(m.game_time, clock->time);
    // A rate that is not finite keeps the current one, a negative one becomes 0, and a value above
    // kMaxClockRate is cut to it.
    clock->rate = std::min(clock_value(m.speed, clock->rate), plugins::clock::kMaxClockRate);
    clock->paused = false;
  }
  void operator()(S::GameStarted& m) {
    clock->time = clock_value(m.game_time, clock->time);
    // Without a player list there is nothing to mark; the next list brings the running phase
    // itself.
    if (session.read().players) session->players->started = true;
    play_state_rule();
  }
  void operator()(S::Pong&) {}
  void operator()(S::UnitsReset&) { features.units.write({units::UnitsMsg::Reset{}}); }
  void operator()(S::Units& m) { features.units.write({units::UnitsMsg::List{std::move(m.records)}}); }
  void operator()(S::UnitsGone& m) { features.units.write({units::UnitsMsg::Gone{std::move(m.ids)}}); }
  void operator()(S::VeinsReset&) { features.veins.write({veins::VeinsMsg::Reset{}}); }
  void operator()(S::VeinAmounts& m) { features.veins.write({veins::VeinsMsg::List{std::move(m.amounts)}}); }
  void operator()(S::VeinsExhausted& m) { features.veins.write({veins::VeinsMsg::Gone{std::move(m.ids)}}); }
  void operator()(S::BuildingsReset&) { features.buildings.write({buildings::BuildingsMsg::Reset{}}); }
  void operator()(S::Buildings& m) {
    features.buildings.write({buildings::BuildingsMsg::List{std::move(m.records)}});
  }
  void operator()(S::BuildingsGone& m) { features.buildings.write({buildings::BuildingsMsg::Gone{std::move(m.ids)}}); }
  void operator()(S::FelledTreesReset&) { features.trees.write({plugins::trees::TreesMsg::Reset{}}); }
  void operator()(S::TreesFelled& m) { features.trees.write({plugins::trees::TreesMsg::Felled{std::move(m.ids)}}); }
  void operator()(S::TreesRegrown& m) { features.trees.write({plugins::trees::TreesMsg::Regrown{std::move(m.ids)}}); }
  void operator()(S::PlacementRejected& m) {
    std::string text = shown_text(m.text);
    // The limit covers the log line alone, and a line let through mentions what was held back
    // before it. The refusal reaches the buildings feature either way.
    if (auto held = logs.refusals.admit(now)) {
      logger()->warn("piazzamento rifiutato: {}{}", text, core::left_out_note(*held));
    }
    features.buildings.write({buildings::BuildingsMsg::Rejected{std::move(text)}});
  }
  void operator()(S::GuildState& m) {
    // An empty guild is passed on as it is: the feature also has to learn that the player is in
    // none.
    if (m.guild) clean_guild(*m.guild);
    features.guilds.write({plugins::guilds::GuildMsg::State{std::move(m.guild)}});
  }
  void operator()(S::GuildInvitation& m) {
    features.guilds.write({plugins::guilds::GuildMsg::Invitation{shown_name(m.guild), shown_name(m.from)}});
  }
  void operator()(S::GuildNotice& m) { features.guilds.write({plugins::guilds::GuildMsg::Notice{shown_text(m.text)}}); }
  void operator()(S::CommandReply& m) {
    // Only the last lines stay in the console, each cut to what it shows.
    for (std::string& line : reply_lines(m.text, plugins::console::kConsoleLines)) {
      admin.console->append(core::shown_text(line, plugins::console::kConsoleLineScalars));
    }
    // The reply to the player's command shows at once, unless another text
    // line (the chat's, a menu field) holds the keyboard: the console would
    // then read its keys too. A server's replies unasked open nothing.
    if (admin.console.read().reply_opens) {
      // The flag is used up by the first reply even when the console cannot open, so a later reply
      // does not pop it up by surprise.
      admin.console->reply_opens = false;
      if (!admin.console.read().open && !admin.keyboard->on) admin.console->open = true;
    }
  }
  void operator()(S::CameraTo& m) {
    const std::string name = shown_text(m.name);
    auto target = camera_target(m.at);
    // A position that gives no target leaves the camera where it is; the warning is rate-limited
    // because the server decides how often this comes.
    if (!target) {
      if (auto held = logs.cameras.admit(now)) {
        logger()->warn("camera su {}: posizione non valida, ignorata{}", name, core::left_out_note(*held));
      }
      return;
    }
    admin.cam->lat = target->first;
    admin.cam->lon = target->second;
    admin.console->append("camera su " + name);
  }
  void operator()(S::WeatherMarks& m) { admin.weather.write({plugins::weather::weather_cells_from_marks(m.marks)}); }
  void operator()(S::TerritoryAssigned& m) {
    logger()->info("territorio assegnato: fonda la capitale qui dentro");
    session->territory = TerritoryCircle{m.center, m.radius};
  }
  void operator()(S::Territories& m) {
    for (auto& row : m.views) {
      auto& known = session->territories;
      // Known owners are looked up first, so their rows keep being updated when the table is full;
      // the bound stops new owners only.
      if (auto it = known.find(row.owner); it != known.end()) {
        it->second = std::move(row);
      } else if (known.size() < kMaxTerritories) {
        known.emplace(row.owner, std::move(row));
      } else {
        over_bounds("territori", kMaxTerritories);
      }
    }
  }
  void operator()(S::TerritoriesGone& m) {
    for (const auto& owner : m.owners) session->territories.erase(owner);
  }
  void operator()(S::Settlements& m) {
    for (auto& row : m.views) {
      // Both kinds of view carry an id, so it can be read before knowing which one this is.
      const std::uint64_t id = std::visit([](const auto& v) { return v.id; }, row.value);
      const bool known = session.read().own_settlements.contains(id) || session.read().foreign_settlements.contains(id);
      // The bound is on the two maps together, and rows already known pass even at the limit.
      // `continue` skips just this row, since later ones may be updates.
      if (!known &&
          session.read().own_settlements.size() + session.read().foreign_settlements.size() >= kMaxSettlements) {
        over_bounds("insediamenti", kMaxSettlements);
        continue;
      }
      if (auto* own = std::get_if<protocol::SettlementView::Own>(&row.value)) {
        // A settlement can change hands, so its id is removed from the other map before it is
        // stored. That keeps an id in at most one of the two.
        session->foreign_settlements.erase(own->id);
        session->own_settlements[own->id] = std::move(*own);
      } else {
        auto& foreign = std::get<protocol::SettlementView::Foreign>(row.value);
        session->own_settlements.erase(foreign.id);
        session->foreign_settlements[foreign.id] = std::move(foreign);
      }
    }
  }
  void operator()(S::SettlementsGone& m) {
    for (std::uint64_t id : m.ids) {
      // The message gives ids without saying whose they are. Erasing an id that is not there does
      // nothing, so both maps are tried.
      session->own_settlements.erase(id);
      session->foreign_settlements.erase(id);
    }
  }
  void operator()(S::NavRegionCells& m) { features.nav.write({std::move(m.cells)}); }
  // Stores the server's stages for the loading screen; the client's own steps are not part of this
  // message.
  void operator()(S::WorldPrepProgress& m) { load->prep = m.stages; }
  void operator()(S::ChatMessage& m) {
    clean_chat_line(m.line);
    features.chat.write({plugins::chat::ChatMsgEvent::Line{std::move(m.line)}});
  }
  void operator()(S::ChatHistory& m) {
    // Only the newest lines can stay in the card's history.
    if (m.lines.size() > plugins::chat::kMaxChatLines) {
      // The surplus is erased from the front, where the oldest lines are, and before cleaning, so
      // dropped lines cost no further work.
      m.lines.erase(m.lines.begin(), m.lines.end() - static_cast<std::ptrdiff_t>(plugins::chat::kMaxChatLines));
    }
    for (auto& line : m.lines) clean_chat_line(line);
    features.chat.write({plugins::chat::ChatMsgEvent::History{std::move(m.lines)}});
  }
  void operator()(S::Notice& m) { features.chat.write({plugins::chat::ChatMsgEvent::Notice{shown_text(m.text)}}); }
  void operator()(S::PlayerDirectory& m) {
    using plugins::chat::social::kMaxDirectoryRows;
    // The directory is replaced, not merged: players absent from the new message disappear.
    social->rows.clear();
    for (auto& row : m.rows) {
      if (social->rows.size() >= kMaxDirectoryRows) {
        over_bounds("giocatori della rubrica", kMaxDirectoryRows);
        // Rows past the bound are all new here, so the loop stops, unlike the settlements' loop,
        // which must go on.
        break;
      }
      clean_directory_row(row);
      social->rows.push_back(std::move(row));
    }
    // Tells the interface that the rows changed; it is set for an empty directory too, as the old
    // rows are gone.
    social->dirty = true;
  }
};

}  // namespace

std::size_t PlayerIdHash::operator()(const protocol::PlayerId& id) const noexcept {
  std::uint64_t h = 0;
  // Takes the first eight bytes of the id, so an id must be at least that long. Copying them
  // avoids reading a 64-bit number from an address that may not be aligned.
  std::memcpy(&h, id.data(), sizeof h);  // ids are hashes already: their bytes are uniform
  return static_cast<std::size_t>(h);
}

// Cleans the line in place before it is handed to the chat. An absent recipient stays absent and
// does not turn into an empty name.
void clean_chat_line(protocol::ChatLogLine& line) {
  line.from_name = shown_name(line.from_name);
  if (line.to_name) line.to_name = shown_name(*line.to_name);
  line.text = shown_text(line.text);
}

// Covers the texts the server supplies in a row, village names included, so a new text field needs
// its own line here.
void clean_directory_row(protocol::PlayerDirectoryRow& row) {
  row.name = shown_name(row.name);
  if (row.guild) row.guild = shown_name(*row.guild);
  for (auto& v : row.villages) v.name = shown_name(v.name);
}

// Members and invitations are cleaned along with the guild's name, as they are names supplied by
// the server too.
void clean_guild(protocol::Guild& guild) {
  guild.name = shown_name(guild.name);
  for (auto& m : guild.members) m.name = shown_name(m.name);
  for (auto& name : guild.invites) name = shown_name(name);
}

std::vector<std::string> reply_lines(std::string_view text, std::size_t last) {
  // Walks back from the end: a reply of many lines costs only the ones kept.
  std::vector<std::string> out;
  // An empty text gives no lines. Without this the loop below would return one empty line.
  if (text.empty()) return out;
  // A single final newline ends the last line and does not start another. "a\r\nb\n" becomes
  // "a\r\nb": the loop takes "b", then "a" without its '\r', and the reversal returns {"a", "b"}.
  // With `last` = 1 it stops after "b".
  if (text.ends_with('\n')) text.remove_suffix(1);
  while (out.size() < last) {
    const std::size_t nl = text.rfind('\n');
    std::string_view line = nl == std::string_view::npos ? text : text.substr(nl + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.emplace_back(line);
    if (nl == std::string_view::npos) break;
    // The newline itself is left out of the rest, so the next search finds the one before it.
    text = text.substr(0, nl);
  }
  std::reverse(out.begin(), out.end());
  return out;
}

double clock_value(double received, double current) {
  // This has to come first: NaN compares false with 0, so the line below alone would turn it into
  // 0 and reset the clock instead of keeping its value.
  if (!std::isfinite(received)) return current;
  return received > 0.0 ? received : 0.0;
}

void pump_net(engine::Res<net::NetBridge> bridge, engine::ResMut<Session> session,
              engine::ResMut<plugins::clock::GameClock> clock, engine::Res<engine::State<AppState>> state,
              engine::ResMut<engine::NextState<AppState>> next, FeatureSinks features,
              engine::ResMut<plugins::chat::social::SocialUi> social, engine::ResMut<loading::LoadStatus> load,
              AdminSinks admin, engine::ResMut<ServerHeard> heard, std::optional<engine::Res<engine::Time>> time,
              engine::Commands commands, engine::Local<PumpLogs> logs) {
  std::array<NetEvent, kBatch> batch;
  std::size_t n = bridge->events.try_recv_bulk(batch.data(), batch.size());
  // Leaving here in a quiet frame means the time of the last event is not touched.
  if (n == 0) return;
  // Any event counts as being heard from, including the network layer's own, such as a ping
  // result. Without a time resource the moment is not recorded.
  if (time) heard->at = (*time)->elapsed;
  Pump pump{session, clock, state->get(), *next, features, social, load, admin, commands, *logs,
            time ? (*time)->elapsed : core::steady_seconds()};
  while (n > 0) {
    // The event is passed as an lvalue, so the handlers can move lists and texts out of it. The
    // slot is then overwritten by the next batch.
    for (std::size_t i = 0; i < n; ++i) std::visit(pump, batch[i].value);
    // The queue is emptied before the run ends, batch by batch: 600 waiting events take reads of
    // 256, 256 and 88, then one that returns 0.
    n = bridge->events.try_recv_bulk(batch.data(), batch.size());
  }
}

// Registers the messages and resources that pump_net uses, so it can run even if the features that
// own them are not in the app. Session, ServerHeard's counterpart in writing, is not added here
// and neither is the network bridge.
void register_pump_sinks(engine::App& app) {
  app.add_message<units::UnitsMsg>()
      .add_message<veins::VeinsMsg>()
      .add_message<buildings::BuildingsMsg>()
      .add_message<plugins::trees::TreesMsg>()
      .add_message<path_debug::NavRegionMsg>()
      .add_message<servers::PingMsg>()
      .add_message<plugins::guilds::GuildMsg>()
      .add_message<plugins::chat::ChatMsgEvent>()
      .add_message<plugins::weather::WeatherSync>();
  app.init_resource<plugins::clock::GameClock>()
      .init_resource<plugins::camera::OrbitCam>()
      .init_resource<plugins::console::ConsoleState>()
      .init_resource<input::TextCapture>()
      .init_resource<plugins::chat::social::SocialUi>()
      .init_resource<loading::LoadStatus>()
      .init_resource<ServerHeard>()
      .init_resource<WorldSeed>();
}

}  // namespace quarn::game
