// The staff commands' answers and effects, and the restart and shutdown countdown.

#include "admin_commands.hpp"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include "../../core/tests/test_dir.hpp"
#include "../../core/tests/wait_until.hpp"
#include "fake_account_service.hpp"
#include "log_capture.hpp"
#include "loopback_client.hpp"
#include "quarn/protocol/balance/state.hpp"
#include "quarn/server/buildings.hpp"
#include "quarn/server/close_codes.hpp"
#include "quarn/server/dispatch.hpp"
#include "quarn/server/guilds.hpp"
#include "quarn/server/roster.hpp"
#include "quarn/server/settlements.hpp"
#include "quarn/server/staff.hpp"
#include "quarn/server/wall_clock.hpp"
#include "quarn/server/world_geometry.hpp"
#include "test_inbox.hpp"

namespace quarn::server {
namespace {

using namespace std::chrono_literals;
using protocol::AdminCommand;
using protocol::Resource;
using protocol::Role;
using protocol::ServerMsg;
using testing::LogCapture;
using testing::TestClient;

// Each byte of the id is b, so the first byte alone tells the player and logs show it as, for
// example, [02020202].
PlayerId player(std::uint8_t b) {
  PlayerId id{};
  id.fill(b);
  return id;
}

const PlayerId kAnna = player(1), kBea = player(2), kCarla = player(3);
const Vec3d kHome = unit(Vec3d(0.2, 0.3, 1.0));

// A dedicated server's world with Anna (admin), Bea (user) and Carla (gm)
// connected, and the console listening to its own answers.
struct Staff {
  // Runs only inside run() and tick(): whatever a command or a countdown starts on it waits until
  // one of them drives it.
  asio::io_context io;
  asio::thread_pool blocking{2};
  BoundedPool admission{2, 4};
  ContextPtr ctx = std::make_shared<ServerContext>();
  std::array<TestClient, 3> clients;
  std::vector<std::string> console;
  // Filled by the exit hook below in place of ending the test process; empty means no exit was
  // asked for.
  std::optional<int> exit_code;

  Staff() {
    ctx->world = std::make_shared<SharedWorld>(ServerConfig{});
    ctx->blocking = &blocking;
    ctx->admission = &admission;
    ctx->executor = io.get_executor();
    // Short, so that a countdown reaching its end does not slow the tests down.
    ctx->farewell_wait = 200ms;
    // Defaults go in first and the exit hook is replaced afterwards, so the replacement stands
    // whatever the defaults set.
    fill_default_hooks(ctx->hooks, ctx->fatal);
    ctx->hooks.exit_process = [this](int code) { exit_code = code; };
    WorldGuard w(*ctx->world);
    const std::array<const char*, 3> names{"Anna", "Bea", "Carla"};
    const std::array<Role, 3> roles{Role::Admin, Role::User, Role::Gm};
    for (std::uint8_t k = 0; k < 3; ++k) {
      // Client k belongs to player(k + 1); of() relies on this pairing to find the inbox again.
      ConnectedClient& c = clients[k].join(*w, player(k + 1), names[k]);
      c.role = roles[k];
      w->player_names[player(k + 1)] = names[k];
      // The roster entry outlives the connection, which lets later tests ask about players who
      // have left. The time is 2023-11-14 22:13:20 UTC.
      touch_roster(*w, player(k + 1), names[k], roles[k], 1700000000);
    }
    // The console has no client, so its answers arrive as plain strings through a session channel.
    w->session_channels[kConsoleId] = [this](const std::string& t) { console.push_back(t); };
  }
  ~Staff() {
    // Waits for tasks still on the pool before the members they may use are destroyed.
    blocking.join();
    admission.stop();
  }

  // Used as a temporary, the guard lasts to the end of the full expression; the tests that name it
  // do so in a block of its own, closed before the next command runs.
  WorldGuard world() { return WorldGuard(*ctx->world); }
  // Player 2 gives index 1. Valid only for ids whose first byte is 1 to 3.
  TestClient& of(const PlayerId& p) { return clients[p[0] - 1u]; }

  // The answers the requester got for the command; everything it got stays in `last`.
  std::vector<std::string> run(const PlayerId& who, AdminCommand cmd) {
    // Inboxes are emptied before the command, not after it: the other players' messages stay there
    // for notices() and drain_of(), and all of them stem from this command.
    for (auto& c : clients) c.drain();
    console.clear();
    last.clear();
    run_admin_command(*ctx, who, cmd);
    // The context is stopped after an earlier run, and without the restart tasks of this command
    // would not run.
    io.restart();
    io.run();  // tasks the command started (bans)
    if (who == kConsoleId) return console;
    // A requester such as player(9) has no inbox, and of() would index past the array. The
    // console's id is handled before, as it has no client either.
    if (who[0] < 1 || who[0] > clients.size()) return {};
    last = of(who).drain();
    std::vector<std::string> out;
    for (auto& m : last) {
      if (auto* r = std::get_if<ServerMsg::CommandReply>(&m.value)) out.push_back(r->text);
    }
    return out;
  }
  std::vector<ServerMsg> last;
  // Any count other than one turns into a text such as "0 answers", so a failed comparison shows
  // what happened.
  std::string one(const PlayerId& who, AdminCommand cmd) {
    const auto r = run(who, std::move(cmd));
    return r.size() == 1 ? r[0] : fmt::format("{} answers", r.size());
  }
  // Reading takes the notices out, so a second call shows only what came since.
  std::vector<std::string> notices(const PlayerId& p) {
    std::vector<std::string> out;
    for (auto& n : of(p).drain_of<ServerMsg::Notice>()) out.push_back(n.text);
    return out;
  }
  // The caller supplies the time, so tests can jump ahead in a countdown without sleeping. The
  // final get() passes on an exception thrown inside the coroutine.
  void tick(std::uint64_t now, const std::optional<std::filesystem::path>& dir = {}) {
    io.restart();
    auto done = asio::co_spawn(io, tick_shutdown_countdown(ctx, dir, now), asio::use_future);
    io.run();
    done.get();
  }
};

// The new settlement carries the id of its town hall, so the returned number serves for both maps.
// The population is set by hand after the founding.
std::uint64_t settle(WorldState& w, const PlayerId& owner, const Vec3d& at, std::uint32_t people) {
  NewBuilding b;
  b.owner = owner;
  b.kind = protocol::BuildingKind::TownHall;
  b.position = at;
  const std::uint64_t id = insert_building(w, std::move(b)).id;
  found_settlement(w, id);
  w.settlements.at(id).population = people;
  return id;
}

TEST(StaffCommands, InquiriesAnswerWithTheirLines) {
  Staff s;
  {
    auto w = s.world();
    w->clients.at(kCarla).spectator = true;
    w->mutes[kCarla] = 1;
    w->mutes[kBea] = 1700003600;
    w->clients.at(kAnna).loading_percent = 100;
    // 15552000 is 180 days of 86400 s, half of a year of 12 months with 30 days. Adding the first
    // game time makes the span, not the clock, half a year.
    w->game_time = 15552000.0 + w->chat.roster.at(kBea).first_game_time;  // half a game year
    const auto busy = settle(*w, kBea, kHome, 3);
    const auto quiet = settle(*w, kBea, point_at_heading(kHome, 1.0, 800), 0);
    w->settlements.at(busy).live_until = w->game_time + 1;
    w->settlements.at(quiet).live_until = w->game_time;  // not after: dormant
    found_guild(*w, kBea, "Lega");
  }
  EXPECT_EQ(s.one(kCarla, AdminCommand::Players{}),
            "3 collegati:\n  Anna [admin] — 0 villaggi, 100%\n  Bea (silenziato) — 2 villaggi, 0%\n"
            "  Carla [gm] (spettatore) — 0 villaggi, 0%");
  // The name is found despite blanks and case. The last access is the time given to touch_roster,
  // 22:13, and the mute ends 3600 s later, 23:13.
  const std::string bea = s.one(kCarla, AdminCommand::Whois{" bea "});
  EXPECT_NE(bea.find("Bea [02020202]\n  collegato, ruolo user\n  silenziato fino a 2023-11-14 23:13 UTC\n"
                     "  0.5 anni di gioco, ultimo accesso 2023-11-14 22:13 UTC\n  2 insediamenti: "),
            std::string::npos)
      << bea;
  EXPECT_NE(bea.find("3 abitanti (attivo)"), std::string::npos);
  EXPECT_NE(bea.find("0 abitanti (sopito)"), std::string::npos);
  EXPECT_TRUE(bea.ends_with("\n  gilda: Lega"));
  {
    auto w = s.world();
    // With the client gone the roster still answers, but the role and mute lines drop out of the
    // text.
    w->clients.erase(kBea);
  }
  const std::string away = s.one(kCarla, AdminCommand::Whois{"Bea"});
  EXPECT_NE(away.find("Bea [02020202]\n  non collegato\n  0.5 anni di gioco"), std::string::npos) << away;
  EXPECT_EQ(s.one(kCarla, AdminCommand::Whois{"Zed"}), "Zed non risulta a questo server");
  {
    auto w = s.world();
    // The console is not a client, so it can ask about an empty server and is not counted itself.
    w->clients.clear();
  }
  EXPECT_EQ(s.one(kConsoleId, AdminCommand::Players{}), "nessuno collegato");
}

TEST(StaffCommands, KickMuteAndUnmuteNeedAConnectedTargetOfLowerRank) {
  struct Case {
    PlayerId who;
    AdminCommand cmd;
    std::string answer;
  };
  // A target must rank strictly lower: Carla can touch neither herself nor Anna, Anna can mute
  // Carla, and the console may remove even an admin. The unknown name is reported as not
  // connected.
  const std::vector<Case> cases = {
      {kCarla, AdminCommand::Kick{"Zed", {}}, "Zed non è collegato"},
      {kCarla, AdminCommand::Kick{"carla", {}}, kRankRefusal},
      {kCarla, AdminCommand::Kick{"Anna", {}}, kRankRefusal},
      {kAnna, AdminCommand::Mute{"Carla", {}}, "Carla silenziato fino a "},
      {kCarla, AdminCommand::Unmute{"Bea"}, "Bea non era silenziato"},
      {kConsoleId, AdminCommand::Kick{"Anna", "basta"}, "Anna espulso (basta)"},
  };
  for (const auto& c : cases) {
    // A fresh world for each case, because a kick removes its target and a mute stays listed.
    Staff s;
    const auto answers = s.run(c.who, c.cmd);
    ASSERT_EQ(answers.size(), 1u) << c.answer;
    // Only the start is compared, since the end of a mute depends on the clock.
    EXPECT_TRUE(answers[0].starts_with(c.answer)) << answers[0];
  }

  Staff s;
  // Blanks and case in the typed name do not matter, and a missing reason is spelled out to both
  // sides.
  EXPECT_EQ(s.one(kCarla, AdminCommand::Kick{" BEA ", {}}), "Bea espulso (nessun motivo indicato)");
  const auto bea = s.of(kBea).drain();
  ASSERT_FALSE(bea.empty());
  EXPECT_EQ(std::get<ServerMsg::Kicked>(bea[0].value).text, "espulso: nessun motivo indicato");
  EXPECT_EQ(s.notices(kAnna), std::vector<std::string>{"Bea è stato espulso"});
  EXPECT_FALSE(s.world()->clients.contains(kBea));
}

TEST(StaffCommands, MutesLastBetweenOneMinuteAndThirtyDays) {
  struct Case {
    std::optional<double> minutes;
    const char* notice;
    std::uint64_t seconds;
  };
  // No length means 60 minutes; 0.2 rises to 1, 100000 falls to 43200 (30 days of 1440 minutes),
  // and NaN ends at the lower limit.
  const std::vector<Case> cases = {
      {std::nullopt, "non puoi scrivere in chat per 60 minuti", 3600},
      {0.2, "non puoi scrivere in chat per 1 minuti", 60},
      {100000.0, "non puoi scrivere in chat per 43200 minuti", 43200 * 60},
      {std::nan(""), "non puoi scrivere in chat per 1 minuti", 60},
  };
  for (const auto& c : cases) {
    Staff s;
    // The clock is read before and after the command, so the end must lie between the two readings
    // plus the length, even if a second passes meanwhile.
    const std::uint64_t before = now_unix_secs();
    s.run(kCarla, AdminCommand::Mute{"Bea", c.minutes});
    EXPECT_EQ(s.notices(kBea), std::vector<std::string>{c.notice});
    const std::uint64_t end = s.world()->mutes.at(kBea);
    EXPECT_GE(end, before + c.seconds);
    EXPECT_LE(end, now_unix_secs() + c.seconds);
  }
  Staff s;
  s.world()->mutes[kBea] = 5;  // run out, still listed
  // A mute that is still listed counts as one to lift, run out or not; the answer differs from
  // that for a player who was never muted.
  EXPECT_EQ(s.one(kCarla, AdminCommand::Unmute{"Bea"}), "Bea non è più silenziato");
  EXPECT_EQ(s.notices(kBea), std::vector<std::string>{"puoi di nuovo scrivere in chat"});
}

TEST(StaffCommands, WorldControlAnswersAndChangesTheWorld) {
  Staff s;
  // Blanks alone are no announcement: the requester is told and nobody else gets a notice.
  EXPECT_EQ(s.one(kCarla, AdminCommand::Announce{"   "}), "annuncio vuoto");
  EXPECT_TRUE(s.notices(kBea).empty());
  EXPECT_EQ(s.one(kCarla, AdminCommand::Announce{"  riavvio alle 18 "}), "annuncio inviato");
  EXPECT_EQ(s.notices(kBea), std::vector<std::string>{"★ riavvio alle 18"});

  // Strengths run from 0.5 to 4.5 in five calls. With room for four the first is dropped, so the
  // front holds 1.5.
  for (int k = 0; k < 5; ++k) s.run(kCarla, AdminCommand::Weather{Vec3d(0, 0, 2.0 + k), 0.5f + static_cast<float>(k)});
  ASSERT_EQ(s.world()->nav_debug_marks.size(), 4u);
  EXPECT_EQ(s.world()->nav_debug_marks.front()[3], 1.5f) << "the four latest";
  // Without a strength the command clears the marks, and players receive an empty list rather than
  // no message.
  EXPECT_EQ(s.one(kCarla, AdminCommand::Weather{Vec3d(0, 0, 1), {}}), "meteo aggiornato per tutti");
  const auto marks = s.of(kBea).drain_of<ServerMsg::WeatherMarks>();
  ASSERT_EQ(marks.size(), 1u);
  EXPECT_TRUE(marks[0].marks.empty());

  EXPECT_EQ(s.one(kCarla, AdminCommand::Freeze{true}), "il mondo si è fermato");
  EXPECT_TRUE(s.world()->clock_frozen);
  EXPECT_EQ(s.notices(kBea), std::vector<std::string>{"il mondo si è fermato"});

  struct Clock {
    AdminCommand::Clock cmd;
    const char* answer;
  };
  // The rows build on each other, as they share one world. A missing value keeps the current one:
  // the second row still shows time 0 and the third sets both. A negative time becomes 0, and so
  // does an infinite one, in spite of the 1000000 left by the row before.
  const std::vector<Clock> clocks = {
      {{-5.0, std::nullopt}, "orologio: game_time 0, velocità ×60"},
      {{std::nullopt, 2.4}, "orologio: game_time 0, velocità ×2"},
      {{1e6, 0.0}, "orologio: game_time 1000000, velocità ×0"},
      {{std::numeric_limits<double>::infinity(), std::nan("")}, "orologio: game_time 0, velocità ×0"},
  };
  for (const auto& c : clocks) EXPECT_EQ(s.one(kAnna, c.cmd), c.answer);
}

TEST(StaffCommands, GiveFillsATownHallsLarder) {
  Staff s;
  std::uint64_t own = 0, home = 0;
  {
    auto w = s.world();
    own = settle(*w, kAnna, point_at_heading(kHome, 2.0, 900), 4);
    home = settle(*w, kBea, kHome, 4);
    settle(*w, kBea, point_at_heading(kHome, 1.0, 900), 4);
    // Bea has two town halls; her home point lies on the first, the one expected to receive the
    // goods.
    w->clients.at(kBea).home = kHome;
  }
  struct Case {
    Resource resource;
    std::uint32_t amount;
    const char* user;  // null: the requester
    std::string answer;
  };
  // The order of checks shows in the zero rows: an unknown player is reported even when the amount
  // is 0, while a known one gets the answer about the amount.
  const std::vector<Case> cases = {
      {Resource::Wood, 50, nullptr, fmt::format("50 × Wood → dispensa di {}", own)},
      {Resource::IronOre, 7, "bea", fmt::format("7 × IronOre → dispensa di {}", home)},
      {Resource::Wood, 0, "Bea", "quantità zero"},
      {Resource::Wood, 0, "Zed", "Zed non risulta a questo server"},
      {Resource::Wood, 5, "Carla", "quel giocatore non ha nessun insediamento"},
  };
  for (const auto& c : cases) {
    AdminCommand::Give give;
    give.resource = c.resource;
    give.amount = c.amount;
    if (c.user) give.username = c.user;
    EXPECT_EQ(s.one(kAnna, give), c.answer);
  }
  {
    auto w = s.world();
    // Exactly 7 units of ore: the refused gifts left nothing behind. The dirty mark is what tells
    // that the settlement changed.
    EXPECT_EQ(w->buildings.at(home).contents, (protocol::Stock{{Resource::IronOre, 7}}));
    EXPECT_TRUE(w->dirty_settlements.contains(home));
    // Takes away the building but leaves its settlement, so the gift finds a settlement whose town
    // hall is gone.
    w->buildings.erase(own);
  }
  EXPECT_EQ(s.one(kAnna, AdminCommand::Give{Resource::Wood, 1, std::nullopt}), "il municipio non esiste più");
}

TEST(StaffCommands, TpSendsTheCameraToThePlayersViewHomeOrUnit) {
  Staff s;
  EXPECT_EQ(s.one(kCarla, AdminCommand::Tp{"Zed"}), "Zed non è collegato");
  // Connected, but with no focus, home or unit so far. The steps below add one source at a time
  // and remove the one before it, which shows the order of preference.
  EXPECT_EQ(s.one(kCarla, AdminCommand::Tp{"Bea"}), "Bea non ha ancora niente da guardare");
  s.world()->clients.at(kBea).focus = Vec3d(0, 0, 5);
  // run() returns command replies only, so the camera message has to be read from last.
  EXPECT_TRUE(s.run(kCarla, AdminCommand::Tp{"Bea"}).empty()) << "no text, only the camera";
  ASSERT_EQ(s.last.size(), 1u);
  EXPECT_EQ(std::get<ServerMsg::CameraTo>(s.last[0].value), (ServerMsg::CameraTo{"Bea", Vec3d(0, 0, 5)}));
  s.world()->clients.at(kBea).focus.reset();
  s.world()->homes[kBea] = Vec3d(0, 1, 0);
  s.run(kCarla, AdminCommand::Tp{"Bea"});
  EXPECT_EQ(std::get<ServerMsg::CameraTo>(s.last.at(0).value).at, Vec3d(0, 1, 0)) << "else the stored home";
  s.world()->homes.clear();
  const Vec3d from = unit(Vec3d(1, 0, 0)), to = unit(Vec3d(1, 1, 0));
  spawn_unit(*s.world(), kBea, protocol::UnitKind::Scout, protocol::Route{{from, to}, 0.0, 1e9});
  s.run(kCarla, AdminCommand::Tp{"Bea"});
  // Both vectors have length 1, so a dot product of 1 means the same direction; the small
  // tolerance absorbs rounding.
  EXPECT_NEAR(core::dot3(std::get<ServerMsg::CameraTo>(s.last.at(0).value).at, to), 1.0, 1e-9)
      << "else where its first unit walks now";
}

TEST(ServerCommands, SaveStatsBalanceAndMaintenanceAnswer) {
  Staff s;
  // No save folder has been set, which is a different answer from a save that fails.
  EXPECT_EQ(s.one(kAnna, AdminCommand::Save{}), "questo server non persiste niente (nessun --save)");
  core::TestDir dir;
  s.world()->save_dir = dir.path();
  s.world()->world_dirty = true;
  EXPECT_EQ(s.one(kAnna, AdminCommand::Save{}), "mondo salvato");
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "world.qsave"));
  // A folder cannot be created below a regular file, so this save fails without any replaced hook.
  s.world()->save_dir = dir.path() / "world.qsave" / "inside";  // a file where a folder must be
  s.world()->world_dirty = true;
  EXPECT_TRUE(s.one(kAnna, AdminCommand::Save{}).starts_with("salvataggio non riuscito: ")) << "a failure says so";

  EXPECT_EQ(s.one(kAnna, AdminCommand::Maintenance{true}), "manutenzione attiva");
  EXPECT_EQ(s.notices(kBea), std::vector<std::string>{"il server è in manutenzione: non entrerà più nessuno"});
  {
    auto w = s.world();
    // 3725 s is 1 h, 2 min and 5 s, shown as "1h02"; the mean step of 12.34 ms is shown as 12.3.
    w->started_unix = now_unix_secs() - 3725;
    w->mean_step_ms = 12.34;
    w->clock_rate = 60.0;
    w->clock_frozen = true;
    w->countdown = Countdown{now_unix_secs() + 30, true, std::nullopt, {}, std::nullopt};
  }
  // Of 3, 4 and 180 ms the middle one is the median, while p99 and maximum are both 180. One of
  // the three exceeds the 100 ms budget; the world step of 18.5 ms stays far below 1000.
  for (const double ms : {3.0, 4.0, 180.0}) s.ctx->ticks.record_jobs_tick(ms);
  s.ctx->ticks.record_world_step(18.5);
  const std::string stats = s.one(kAnna, AdminCommand::ServerStats{});
  // The seconds left to the restart depend on the clock, so the text is checked from both ends and
  // the number between them is left out.
  EXPECT_TRUE(stats.starts_with("acceso da 1h02, tick medio 12.3 ms\n3 giocatori, 0 insediamenti (0 attivi), 0 abitanti\n"
                                "0 unità simulate, 0 edifici, 0 alberi abbattuti\nvelocità ×60, FERMO, in manutenzione, "
                                "riavvio fra "))
      << stats;
  // The figures the minute's log line gives, and its warning.
  EXPECT_TRUE(stats.ends_with(" s\ntick lavori: p50 4.0 ms, p99 180.0 ms, max 180.0 ms su 3 tick; passo mondo: max 18.5 ms\n"
                              "tick oltre il budget nell'ultimo minuto: 1 tick lavori su 3 oltre 100 ms, 0 passi mondo su 1 "
                              "oltre 1000 ms"))
      << stats;

  // The balance belongs to the process, not to this Staff. It is saved here and put back at the
  // end, or later tests would run with the changed values.
  const auto saved = protocol::balance::balance_snapshot();
  const std::string refused = s.one(kAnna, AdminCommand::Balance{"{not json", std::nullopt});
  EXPECT_TRUE(refused.starts_with("taratura rifiutata: patch non è JSON valido: ")) << refused;
  EXPECT_TRUE(s.of(kBea).drain_of<ServerMsg::BalanceJson>().empty()) << "a refused patch sends nothing";
  EXPECT_EQ(s.one(kAnna, AdminCommand::Balance{R"({"work":{"chop_secs":200}})", std::nullopt}), "taratura applicata");
  EXPECT_EQ(protocol::balance::current_balance()->work.chop_secs, 200.0);
  EXPECT_EQ(s.of(kBea).drain_of<ServerMsg::BalanceJson>().size(), 1u);
  s.world()->game_time = 1000.0;
  // A length of 0.5 makes the patch an event that ends after 43200 s, half a day of game time:
  // from 1000 it lasts until 44200.
  EXPECT_EQ(s.one(kAnna, AdminCommand::Balance{R"({"work":{"chop_secs":100}})", 0.5}), "taratura applicata");
  const auto events = protocol::balance::balance_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].end, 1000.0 + 43200.0);
  EXPECT_EQ(events[0].name, "console");
  // A time far beyond 44200 ends the event first; only then is the saved balance installed again.
  ASSERT_TRUE(protocol::balance::expire_balance_events(1e12));
  ASSERT_TRUE(protocol::balance::install_balance(saved).ok());
}

TEST(ServerCommands, AnEmbeddedServerRefusesTheDedicatedServersCommands) {
  Staff s;
  s.world()->embedded = true;
  // The explicit AdminCommand around each entry gives the braced list one element type, which the
  // loop needs.
  for (AdminCommand cmd : {AdminCommand(AdminCommand::Ban{"Bea", {}, {}}), AdminCommand(AdminCommand::Unban{"Bea"}),
                           AdminCommand(AdminCommand::Maintenance{true}), AdminCommand(AdminCommand::Reboot{10, {}}),
                           AdminCommand(AdminCommand::Shutdown{10, {}})}) {
    // The console outranks an admin in these tests, so the refusal comes from the embedded server
    // and not from rank. The index tells which command failed.
    EXPECT_EQ(s.one(kConsoleId, cmd), kDedicatedOnly) << cmd.value.index();
  }
  EXPECT_FALSE(s.world()->countdown);
  // Saving is not among the refused commands: it gets its usual answer for a server without a save
  // folder.
  EXPECT_EQ(s.one(kConsoleId, AdminCommand::Save{}), "questo server non persiste niente (nessun --save)");
}

TEST(ServerCommands, EveryCommandIsLoggedWithWhoRanIt) {
  Staff s;
  LogCapture log;
  s.run(kConsoleId, AdminCommand::Players{});
  s.run(kCarla, AdminCommand::Freeze{false});
  // This player has no client and no inbox, so run() returns nothing, yet the command is still
  // logged with the first four bytes of the id.
  s.run(player(9), AdminCommand::Players{});
  EXPECT_EQ(log.count({"info console [ffffffff] → /players"}), 1u);
  EXPECT_EQ(log.count({"info Carla [03030303] → /freeze"}), 1u);
  EXPECT_EQ(log.count({"info  [09090909] → /players"}), 1u) << "an unconnected requester has no name";
}

TEST(Bans, WithoutARegistryTheyAreRefusedAndRanksHoldForPlayersAway) {
  Staff s;
  EXPECT_EQ(s.one(kCarla, AdminCommand::Ban{"Bea", 7.0, "spam"}),
            "ban non riuscito: questo server non è collegato al registro degli account");
  EXPECT_EQ(s.one(kCarla, AdminCommand::Unban{"Bea"}),
            "revoca non riuscita: questo server non è collegato al registro degli account");
  // Only the connection goes; the roster entry made in the constructor still holds the admin role.
  s.world()->clients.erase(kAnna);
  EXPECT_EQ(s.one(kCarla, AdminCommand::Ban{"Anna", {}, {}}), kRankRefusal) << "an admin away is still an admin";
  EXPECT_EQ(s.one(kCarla, AdminCommand::Ban{"Carla", {}, {}}), kRankRefusal);
}

TEST(Bans, ARegistryAnswerDecidesAndAnAcceptedBanRemovesThePlayer) {
  Staff s;
  testing::FakeAccountService service;
  // The request may take 2 s but the wait only 300 ms, so a held answer cannot keep the requester
  // waiting for the longer of the two.
  s.ctx->registry = AccountRegistry{service.base_url(), "chiave", 2000ms};
  s.ctx->account_wait = 300ms;
  service.answer({200, R"({"ok":true,"username":"Bea"})"});
  // The answer uses the service's spelling, "Bea", while the notice to the others further down
  // repeats the typed "bea".
  EXPECT_EQ(s.one(kCarla, AdminCommand::Ban{"bea", {}, {}}), "Bea sospeso definitivamente");
  const auto kicked = s.of(kBea).drain_of<ServerMsg::Kicked>();
  ASSERT_EQ(kicked.size(), 1u);
  EXPECT_EQ(kicked[0].text, "account sospeso: nessun motivo indicato");
  EXPECT_EQ(s.notices(kAnna), std::vector<std::string>{"bea è stato sospeso"});

  service.answer({200, R"({"ok":false,"error":"non esiste"})"});
  // The service's own error text is passed on behind the command's prefix.
  EXPECT_EQ(s.one(kCarla, AdminCommand::Unban{"Zed"}), "revoca non riuscita: non esiste");

  LogCapture log;
  // The service now keeps its answer back, so the requester gets the advice to try again and the
  // cause goes to the log.
  service.answer({200, R"({"ok":true})", /*held=*/true});
  EXPECT_EQ(s.one(kCarla, AdminCommand::Ban{"Zed", {}, {}}), "il registro degli account non risponde: riprova");
  EXPECT_EQ(log.count({"warning ban di Zed non riuscito: "}), 1u) << "the wait or the request ran out";
}

TEST(Countdown, DurationsReadAsPeopleSayThem) {
  // At most two units are shown: 3661 s reads "1 h 1 min" and loses its last second. Units that
  // are zero are left out, so 7200 s is just "2 h".
  const std::vector<std::pair<std::uint64_t, const char*>> cases = {
      {0, "adesso"}, {59, "59 s"}, {60, "1 min"}, {61, "1 min 1 s"}, {3599, "59 min 59 s"},
      {3600, "1 h"}, {3661, "1 h 1 min"}, {7200, "2 h"},
  };
  for (const auto& [secs, text] : cases) EXPECT_EQ(format_duration(secs), text);
  EXPECT_EQ(countdown_deadline(10, std::numeric_limits<std::uint64_t>::max()), std::numeric_limits<std::uint64_t>::max())
      << "a huge delay saturates instead of wrapping into the past";
}

TEST(Countdown, AnnouncesItsMarksOnceAndEndsWithFarewellsASaveAndItsExitCode) {
  Staff s;
  core::TestDir dir;
  s.world()->world_dirty = true;
  // One base time for all ticks below; each adds its offset, and the 90 s of the command count
  // from about the same moment.
  const std::uint64_t now = now_unix_secs();
  s.run(kAnna, AdminCommand::Shutdown{90, "manutenzione"});
  EXPECT_EQ(s.notices(kBea), std::vector<std::string>{"spegnimento del server fra 1 min 30 s — manutenzione"});
  s.tick(now + 20);
  EXPECT_TRUE(s.notices(kBea).empty()) << "70 s left: no mark reached";
  // The one-minute mark has been passed, and the notice gives the time really left, 59 s, not the
  // mark.
  s.tick(now + 31);
  EXPECT_EQ(s.notices(kBea), std::vector<std::string>{"spegnimento fra 59 s — manutenzione"});
  s.tick(now + 65);  // late: 25 s left, the 30 s mark passed unseen
  EXPECT_EQ(s.notices(kBea), std::vector<std::string>{"spegnimento fra 25 s — manutenzione"});
  // 20 s are left and no new mark lies between 25 and 20, so nothing is repeated.
  s.tick(now + 70);
  EXPECT_TRUE(s.notices(kBea).empty());
  EXPECT_FALSE(s.exit_code);
  // The deadline is reached, and this tick does the whole ending: farewells, save and exit code.
  // The folder is passed only here because the ticks before had nothing to save.
  s.tick(now + 90, dir.path());
  EXPECT_EQ(s.exit_code, kExitShutdown);
  EXPECT_TRUE(s.world()->clients.empty());
  EXPECT_TRUE(s.world()->clock_frozen);
  // The countdown is cleared as well, so another tick would find none pending.
  EXPECT_FALSE(s.world()->countdown);
  const auto farewell = s.of(kBea).drain_of<ServerMsg::Kicked>();
  ASSERT_EQ(farewell.size(), 1u);
  EXPECT_EQ(farewell[0].text, "spegnimento del server");
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "world.qsave")) << "saved before the exit";
}

TEST(Countdown, AFailedLastSaveIsRetriedThenEndsWithItsOwnCodeAndTheRequesterIsTold) {
  Staff s;
  core::TestDir dir;
  int writes = 0;
  // Each write fails and is counted, so no attempt can succeed and the retry can be seen in the
  // count.
  s.ctx->hooks.write_save_file = [&writes](const std::filesystem::path&, std::span<const std::uint8_t>) {
    ++writes;
    return core::Status(core::Error("No space left on device"));
  };
  LogCapture log;
  s.world()->world_dirty = true;
  const std::uint64_t now = now_unix_secs();
  s.run(kAnna, AdminCommand::Shutdown{0, {}});
  // Clears the answer to the command itself, so that what is read after the tick comes from the
  // ending alone.
  s.of(kAnna).drain();
  s.tick(now + 1, dir.path());
  EXPECT_EQ(s.exit_code, kExitSaveFailed) << "not 17: the world on disk is not the one that ran";
  EXPECT_GE(writes, 4) << "world and roster, twice";
  const auto told = s.of(kAnna).drain();
  std::vector<std::string> replies;
  for (const auto& m : told) {
    if (const auto* r = std::get_if<ServerMsg::CommandReply>(&m.value)) replies.push_back(r->text);
  }
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0], "salvataggio non riuscito: No space left on device; uscita con codice 18");
  EXPECT_FALSE(told.empty());
  // The order matters: once removed, the requester could no longer receive the report about the
  // failed save.
  EXPECT_TRUE(std::holds_alternative<ServerMsg::Kicked>(told.back().value)) << "told, then removed";
  EXPECT_EQ(log.count({"warning ultimo salvataggio non riuscito: nuovo tentativo"}), 1u);
  EXPECT_EQ(log.count({"error spegnimento richiesto da 01010101: salvataggio non riuscito"}), 1u);
}

TEST(Countdown, ARescheduleReplacesThePendingOneAndStartsItsMarksAgain) {
  Staff s;
  const std::uint64_t now = now_unix_secs();
  EXPECT_EQ(s.one(kAnna, AdminCommand::Reboot{7200, {}}), "riavvio programmato fra 2 h");
  s.run(kAnna, AdminCommand::Reboot{0, "subito"});
  // Players first learn that the countdown changed and then get the new announcement; a delay of 0
  // reads "adesso".
  EXPECT_EQ(s.notices(kBea),
            (std::vector<std::string>{"il conto alla rovescia è cambiato", "riavvio del server fra adesso — subito"}));
  // One second later the replacement is due although the first countdown had two hours to go, and
  // the exit code is that of a restart.
  s.tick(now + 1);
  EXPECT_EQ(s.exit_code, kExitRestart);
}

TEST(Countdown, ConnectedPlayersGetTheirFarewellBeforeTheProcessEnds) {
  // Atomic because the hook may run on a server thread while the test reads it; -1 means it has
  // not been called.
  std::atomic<int> exit_code{-1};
  StartOptions opts;
  // An embedded server would refuse the shutdown command.
  opts.dedicated = true;
  opts.hooks.exit_process = [&exit_code](int code) { exit_code = code; };
  auto server = testing::start_loopback_server({}, opts);
  testing::ClientRuntime rt;
  testing::LoopbackClient owner(rt, server);
  ASSERT_TRUE(owner.hello().ok());
  ASSERT_TRUE(owner.send(protocol::ClientMsg::Admin{AdminCommand::Shutdown{0, {}}}).ok());
  std::optional<std::string> farewell;
  // Other messages can come before the farewell, so they are skipped, up to 1000; the loop also
  // ends when no further message can be read.
  for (int k = 0; k < 1000 && !farewell; ++k) {
    auto m = owner.next_message();
    if (!m) break;
    if (const auto* kicked = std::get_if<ServerMsg::Kicked>(&m->value)) farewell = kicked->text;
  }
  EXPECT_EQ(farewell, "spegnimento del server");
  // After the farewell the connection must also be closed, with the code for a removed player.
  const auto closed = owner.wait_closed();
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->code, kCloseKicked);
  // The exit hook may be called after the client has seen its connection close, so its value is
  // awaited, not read at once.
  EXPECT_TRUE(quarn::testing::wait_until([&] { return exit_code.load() >= 0; }));
  EXPECT_EQ(exit_code.load(), kExitShutdown);
}

}  // namespace
}  // namespace quarn::server
