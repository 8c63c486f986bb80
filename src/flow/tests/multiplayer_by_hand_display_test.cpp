// Multiplayer played by hand: the real headless server on loopback over the
// tools' planet of seed 1, and two real clients, each on an X display of its
// own (the test's and one more it starts), driven with xdotool alone. Each
// player signs in as the account service lists it, picks the server from the
// public list with a click, founds a capital with a click inside its
// territory, and types into the chat and the console as a player does. Every
// step waits on what the programs log; F12 screenshots mark the game's own
// frames. QUARN_TEST_SCREENSHOT_DIR keeps the pictures and the logs
// (mp_Ada_*.png, mp_Bea_*.png, mp_*.log). The game clock runs at the real
// rate, so that every picture of a run shows about the same hour (night
// there) however long the run takes, and the pictures are read by hue.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "by_hand.hpp"
#include "env_guard.hpp"
#include "fake_account_service.hpp"
#include "game_assets.hpp"
#include "test_dir.hpp"
#include "quarn/core/file_io.hpp"
#include "quarn/protocol/handshake.hpp"
#include "quarn/soundgen/sounds.hpp"

namespace quarn::game {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A second virtual display, for the second player's window: the first is the
// one scripts/display-test.sh gives the test.
struct SecondDisplay {
  Game xvfb;
  std::string name;  // ":N"
  explicit SecondDisplay(const fs::path& dir) {
    xvfb.dir = dir;
    xvfb.tag = "mp_xvfb";
    if (!xvfb.start({"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0", "1280x720x24", "-nolisten", "tcp"})) return;
    // The server writes its number on a line of its own once it takes clients.
    const std::regex number(R"((^|\n)(\d+)\n)");
    std::smatch m;
    if (xvfb.wait([&] { return std::regex_search(xvfb.out, m, number); }, 30s)) name = ":" + m[2].str();
  }
};

// One player: a config folder holding the stored account, the account
// service that knows it and lists the server, the client's own folder (its
// screenshots) with the shared assets.
struct Player {
  std::string name;
  testing::FakeAccountService service;
  Game game;
  fs::path config;
  std::string id;   // the short hex of the player's key, as both programs log it
  glm::ivec2 aim{};  // where the capital was founded, in the window
};

void prepare(Player& p, const fs::path& root, const std::string& display, int port) {
  const fs::path dir = root / p.name;
  fs::create_directories(dir);
  fs::create_directory_symlink(root / "assets", dir / "assets");
  p.config = dir / "config";
  // Signed in before: the token the device link stored.
  ASSERT_TRUE(core::write_file_atomic(
      p.config / "quarn-game" / "account.json",
      fmt::format(R"({{"token": "tok-{}", "username": "{}"}})", p.name, p.name), 0600));
  p.service.answer("/api/players/me", {{200, fmt::format(R"({{"username": "{}"}})", p.name)}});
  p.service.answer("/api/servers",
                   {{200, fmt::format(R"({{"servers": [{{"name": "Prova", "region": "EU", "host": "127.0.0.1",
                      "port": {}, "players": 0, "maxPlayers": 2, "protocolVersion": {}, "passwordRequired": false}}]}})",
                                      port, protocol::PROTOCOL_VERSION)}});
  p.game.dir = dir;
  p.game.display = display;
  p.game.tag = "mp_" + p.name;
}

bool start_client(Player& p) {
  core::EnvGuard env;
  env.set("XDG_CONFIG_HOME", p.config.string());
  env.set("QUARN_API_URL", p.service.base_url());
  if (!p.game.display.empty()) env.set("DISPLAY", p.game.display);
  // One preset whatever the hardware detection finds.
  return p.game.start({QUARN_BINARY, "--preset", "potato"});
}

// Where the menus put their buttons in a window of 1280 × 720.
constexpr glm::ivec2 kMultiplayerButton{640, 357};
constexpr glm::ivec2 kServerRow{640, 328};
constexpr glm::ivec2 kServerRowPing{820, 333};  // the top of "N ms" at the row's right, between two buttons of the main menu

// Dark pixels (text ink) on the menus' parchment in a box.
std::size_t ink_near(const engine::Image& img, glm::ivec2 c, int half) {
  std::size_t n = 0;
  for (int y = c.y - half; y <= c.y + half; ++y) {
    for (int x = c.x - half; x <= c.x + half; ++x) {
      if (x < 0 || y < 0 || x >= int(img.width) || y >= int(img.height)) continue;
      const auto p = *img.pixel(std::uint32_t(x), std::uint32_t(y));
      n += int(p[0]) + int(p[1]) + int(p[2]) < 450;
    }
  }
  return n;
}

// The town hall's dark red roof, lit by the sun or by the night's light only
// (about 75, 16, 18 by day; 56, 9, 11 by night); no ground, wall, panel or
// text in this view is as red.
bool hall_roof(const std::array<std::uint8_t, 4>& p) {
  return p[0] >= 40 && p[0] * 2 > p[1] * 5 && p[0] * 2 > p[2] * 5;
}

// The social panel's card: 360 px wide in the middle of the window.
constexpr int kCardLeft = 640 - 180;
// The button that brings a player who flew away back home: at the top, in the middle.
constexpr glm::ivec2 kHomeButton{630, 100};

bool paper(const std::array<std::uint8_t, 4>& p) { return int(p[0]) + p[1] + p[2] > 450 && p[0] > p[2] + 20; }

// Paper-coloured pixels (a button, a panel) within 40 × 8 of `c`.
std::size_t paper_near(const engine::Image& img, glm::ivec2 c) {
  std::size_t n = 0;
  for (int y = c.y - 8; y <= c.y + 8; ++y) {
    for (int x = c.x - 40; x <= c.x + 40; ++x) n += paper(*img.pixel(std::uint32_t(x), std::uint32_t(y)));
  }
  return n;
}
bool online_green(const std::array<std::uint8_t, 4>& p) { return p[1] > 170 && p[1] > p[0] + 60 && p[1] > p[2] + 60; }

// A line of text at the start of the panel's entries.
struct Line {
  int top = 0, bottom = 0;
  bool green = false;  // an online player's name; else ink: the title, an info line, a village
  int mid() const { return (top + bottom) / 2; }
};

// The lines of text down the left of the card (the paper in the middle of
// the window), top to bottom; none while the card is not drawn.
std::vector<Line> panel_lines(const engine::Image& img) {
  const auto at = [&](int x, int y) { return *img.pixel(std::uint32_t(x), std::uint32_t(y)); };
  int top = int(img.height) / 2, bottom = top;
  if (!paper(at(kCardLeft + 6, top))) return {};
  while (top > 0 && paper(at(kCardLeft + 6, top - 1))) --top;
  while (bottom + 1 < int(img.height) && paper(at(kCardLeft + 6, bottom + 1))) ++bottom;
  std::vector<Line> lines;
  bool open = false;
  for (int y = top; y <= bottom; ++y) {
    int green = 0, ink = 0;
    for (int x = kCardLeft + 12; x < kCardLeft + 36; ++x) {
      const auto p = at(x, y);
      if (online_green(p)) {
        ++green;
      } else if (int(p[0]) + p[1] + p[2] < 450) {
        ++ink;
      }
    }
    if (green + ink == 0) {
      open = false;
      continue;
    }
    if (!open) lines.push_back({y, y, false});
    open = true;
    lines.back().bottom = y;
    lines.back().green = lines.back().green || green > 0;
  }
  return lines;
}

std::string describe(const std::vector<Line>& lines) {
  std::string s;
  for (const Line& l : lines) s += fmt::format("{}{}-{} ", l.green ? "G" : "i", l.top, l.bottom);
  return s;
}

// The middle of the k-th player's name line and of its unfolded village line
// (the second ink line after the name: the first is the player's info line).
std::optional<int> player_line(const std::vector<Line>& lines, std::size_t k) {
  std::size_t seen = 0;
  for (const Line& l : lines) {
    if (l.green && seen++ == k) return l.mid();
  }
  return std::nullopt;
}
std::optional<int> village_line(const std::vector<Line>& lines, std::size_t k) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!lines[i].green || seen++ != k) continue;
    if (i + 2 < lines.size() && !lines[i + 1].green && !lines[i + 2].green) return lines[i + 2].mid();
    return std::nullopt;
  }
  return std::nullopt;
}

// The unit direction of a point the client logged as "@ [x, y, z]" after `head`.
std::optional<core::Vec3d> logged_point(const std::string& log, const std::string& head) {
  const std::size_t at = log.find(head + " @ [");
  double x = 0.0, y = 0.0, z = 0.0;
  if (at == std::string::npos || std::sscanf(log.c_str() + at + head.size() + 4, "%lf, %lf, %lf", &x, &y, &z) != 3) {
    return std::nullopt;
  }
  const double len = std::sqrt(x * x + y * y + z * z);
  if (!(len > 0.0)) return std::nullopt;
  return core::Vec3d(x / len, y / len, z / len);
}

// The console's "coords #n: lat,lon" (degrees) as a unit direction.
std::optional<core::Vec3d> logged_coords(const std::string& log, std::size_t from, int n) {
  const std::string head = fmt::format("coords #{}: ", n);
  const std::size_t at = log.find(head, from);
  double lat = 0.0, lon = 0.0;
  if (at == std::string::npos || std::sscanf(log.c_str() + at + head.size(), "%lf,%lf", &lat, &lon) != 2) {
    return std::nullopt;
  }
  lat *= M_PI / 180.0;
  lon *= M_PI / 180.0;
  return core::Vec3d(std::cos(lat) * std::sin(lon), std::sin(lat), std::cos(lat) * std::cos(lon));
}

// Ground distance between two directions, in the planet's units.
double apart(const core::Vec3d& a, const core::Vec3d& b) {
  return 12742.0 * std::acos(std::clamp(a.x * b.x + a.y * b.y + a.z * b.z, -1.0, 1.0));
}

// The window takes the keyboard: the display has no window manager.
bool focus(Game& g) { return g.x("search --sync --name '^Quarn$' windowfocus --sync"); }

// The programs a test starts: in the folder asked for, a clear false when one
// cannot start, and gone once the test process is killed (as CTest kills a
// test that runs out of time), however the test ended.
TEST(ByHandChildren, StartInTheirFolderFailCleanlyAndDieWithTheTest) {
  core::TestDir dir;
  std::string out;
  ASSERT_EQ(testing::run_client_to_exit({"/bin/pwd"}, out, 30s, dir.path()), 0);
  EXPECT_EQ(out, fs::canonical(dir.path()).string() + "\n");
  pid_t pid = 0;
  int fd = -1;
  EXPECT_FALSE(testing::spawn_piped({(dir.path() / "no-such-program").string()}, {}, pid, fd));
  EXPECT_FALSE(testing::spawn_piped({"/bin/true"}, dir.path() / "no-such-folder", pid, fd));
  EXPECT_FALSE(testing::spawn_piped({}, {}, pid, fd));

  // A stand-in for the test process: it starts a long sleep, says its id, and is killed.
  int ids[2];
  ASSERT_EQ(::pipe(ids), 0);
  const pid_t test = ::fork();
  ASSERT_GE(test, 0);
  if (test == 0) {
    pid_t child = 0;
    int child_fd = -1;
    if (!testing::spawn_piped({"/bin/sleep", "600"}, {}, child, child_fd)) ::_exit(1);
    [[maybe_unused]] const ssize_t n = ::write(ids[1], &child, sizeof child);
    ::pause();
    ::_exit(0);
  }
  ::close(ids[1]);
  pid_t sleeper = 0;
  ASSERT_EQ(::read(ids[0], &sleeper, sizeof sleeper), static_cast<ssize_t>(sizeof sleeper));
  ::close(ids[0]);
  EXPECT_TRUE(testing::process_running(sleeper));
  ::kill(test, SIGKILL);
  ::waitpid(test, nullptr, 0);
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (testing::process_running(sleeper) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_FALSE(testing::process_running(sleeper)) << "the sleep outlived the process that started it";
}

TEST(DisplayMultiplayerByHand, TwoPlayersJoinFoundChatAndSeeEachOthersHallInAGuild) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  if (!have_xdotool()) GTEST_SKIP() << "xdotool not installed (scripts/install-deps.sh installs it)";
  if (!fs::exists("/usr/bin/Xvfb")) GTEST_SKIP() << "Xvfb not installed";
  core::TestDir dir;
  ASSERT_TRUE(testing::write_game_assets(dir.path() / "assets"));
  ASSERT_TRUE(soundgen::write_sounds(dir.path() / "assets"));
  core::EnvGuard env;
  env.set("QUARN_NO_UPDATE_CHECK", "1");
  for (const char* v : {"QUARN_AUTOPLACE", "QUARN_AUTOTROOPS", "QUARN_AUTOSHOT", "QUARN_AUTOEXIT", "QUARN_START",
                        "QUARN_DEV", "QUARN_HIDE", "QUARN_BALANCE", "QUARN_SERVER_PASSWORD", "QUARN_ACCOUNT_KEY"}) {
    env.unset(v);
  }
  const auto wall_start = std::chrono::steady_clock::now();

  // The server: the planet's spawn point, two players, the game starting once
  // both have a capital; the second territory on the first ring around the first.
  Game server;
  server.dir = dir.path();
  server.tag = "mp_server";
  ASSERT_TRUE(server.start({QUARN_SERVER_BINARY, "--bind", "127.0.0.1:0", "--seed", "517194", "--max-players", "2",
                            "--players-to-start", "2", "--spawn-lat", "42.5", "--spawn-lon", "12.5",
                            "--spawn-radius", "0", "--time-rate", "1", "--start-day", "15", "--start-month", "7"}));
  const std::regex listening(R"(in ascolto su 127\.0\.0\.1:(\d+))");
  std::smatch m;
  ASSERT_TRUE(server.wait([&] { return std::regex_search(server.out, m, listening); }, 300s))
      << "the server never listened\n" << server.out;
  const int port = std::stoi(m[1]);

  SecondDisplay second(dir.path());
  ASSERT_FALSE(second.name.empty()) << "the second display never started\n" << second.xvfb.out;
  Player a{"Ada"}, b{"Bea"};
  prepare(a, dir.path(), "", port);
  prepare(b, dir.path(), second.name, port);
  ASSERT_TRUE(start_client(a));
  ASSERT_TRUE(start_client(b));

  // 1. Each is signed in with the stored account, opens the server list from
  //    the main menu's Multiplayer button and clicks the server's row once
  //    the list shows it with its ping.
  for (Player* p : {&a, &b}) {
    Game& g = p->game;
    ASSERT_TRUE(g.wait_text("[account] connesso come " + p->name, 0, 300s)) << g.out;
    ASSERT_TRUE(focus(g)) << p->name;
    ASSERT_TRUE(g.shot("menu"));
    ASSERT_TRUE(g.x("mousemove " + point(kMultiplayerButton)));
    ASSERT_TRUE(g.shot("menu_pointer"));
    ASSERT_TRUE(g.x("click 1"));
    bool listed = false;
    for (int i = 0; i < 60 && !listed; ++i) {
      auto list = g.shot("server_list");
      ASSERT_TRUE(list) << p->name;
      listed = ink_near(*list, kServerRowPing, 3) > 3;
    }
    ASSERT_TRUE(listed) << p->name << ": the server list never showed the server with its ping";
    ASSERT_TRUE(g.x("mousemove " + point(kServerRow)));
    ASSERT_TRUE(g.shot("server_row"));
    const std::size_t mark = g.out.size();
    ASSERT_TRUE(g.x("click 1"));
    ASSERT_TRUE(g.wait_text("ingresso accettato: mondo con seme 517194", mark, 120s))
        << p->name << ": the click on the row joined no server\n" << g.out.substr(mark) << "\n" << server.out;
  }

  // 2. Each founds its capital with a click inside its territory, zoomed in
  //    onto it with the wheel and the middle button.
  for (Player* p : {&a, &b}) {
    Game& g = p->game;
    ASSERT_TRUE(g.wait_text("ghost del town hall creato", 0, 300s)) << p->name << "\n" << g.out;
    const std::regex identity(R"(identità giocatore: ([0-9a-f]+))");
    ASSERT_TRUE(std::regex_search(g.out, m, identity)) << g.out;
    p->id = m[1];
    std::optional<core::Vec3d> centre;
    ASSERT_TRUE(server.wait([&] { return (centre = territory_centre(server.out, p->id)).has_value(); }, 120s))
        << p->name << ": no territory\n" << server.out;
    if (auto failed = zoom_onto_territory(g, *centre)) FAIL() << p->name << ": " << *failed << "\n" << g.out;
    auto ghost = g.shot("capital_ghost");
    ASSERT_TRUE(ghost);
    p->aim = glm::ivec2(ghost->width / 2, ghost->height / 2);
    const Colours c = colours_near(*ghost, p->aim, 40);
    EXPECT_GT(c.green, 40u) << p->name << ": the capital ghost is green over its territory";
    EXPECT_LT(c.red, c.green) << p->name;
    const std::size_t mark = g.out.size(), server_mark = server.out.size();
    ASSERT_TRUE(g.x("click 1"));
    ASSERT_TRUE(server.wait_text("ha fondato la capitale", server_mark, 120s)) << p->name << "\n" << server.out;
    EXPECT_TRUE(g.wait_text("capitale fondata @", mark, 60s)) << p->name << "\n" << g.out.substr(mark);
    // The hall and its walls stand where the ghost stood.
    std::optional<engine::Image> hall;
    for (int i = 0; i < 20; ++i) {
      hall = g.shot("capital");
      ASSERT_TRUE(hall);
      if (changed_near(*ghost, *hall, p->aim, 40) > 0.2) break;
    }
    EXPECT_GT(changed_near(*ghost, *hall, p->aim, 40), 0.2) << p->name << ": the hall is drawn where the ghost stood";
  }
  ASSERT_TRUE(server.wait_text("partita avviata", 0, 120s)) << server.out;
  RecordProperty("game_started", server.out.substr(server.out.find("partita avviata"), 40));

  // 3. A line in the world chat: the chat key, Tab to the world channel
  //    (nearby, guild, world), the text typed, Enter; the other player gets it.
  {
    Game& g = a.game;
    const std::size_t mark = b.game.out.size();
    ASSERT_TRUE(g.x("key Return"));
    ASSERT_TRUE(g.shot("chat_open"));
    ASSERT_TRUE(g.x("key Tab"));
    ASSERT_TRUE(g.shot("chat_guild"));
    ASSERT_TRUE(g.x("key Tab"));
    ASSERT_TRUE(g.shot("chat_world"));
    ASSERT_TRUE(g.x("type --delay 30 'ciao da Ada'"));
    ASSERT_TRUE(g.shot("chat_typed"));
    ASSERT_TRUE(g.x("key Return"));
    ASSERT_TRUE(g.shot("chat_sent"));
    // The typed line stays open for the next one: Escape gives the keys back.
    ASSERT_TRUE(g.x("key Escape"));
    ASSERT_TRUE(g.shot("chat_closed"));
    ASSERT_TRUE(b.game.wait_text("chat da Ada: ciao da Ada", mark, 120s))
        << "the line never reached the other player\n" << b.game.out.substr(mark) << "\n" << server.out;
    ASSERT_TRUE(b.game.shot("chat_received"));
  }

  // 4. The guild through the console: Ada founds it and invites Bea, Bea
  //    accepts; then each is sent the other's town hall.
  auto console = [](Game& g, const std::string& line, const std::string& shot) {
    return g.x("key backslash") && g.shot(shot + "_open") && g.x("type --delay 30 '" + line + "'") &&
           g.shot(shot + "_typed") && g.x("key Return") && g.shot(shot + "_sent") && g.x("key backslash") &&
           g.shot(shot + "_closed");
  };
  ASSERT_TRUE(console(a.game, "/guild create Lega", "guild_create"));
  ASSERT_TRUE(a.game.wait_text("gilda: «Lega», 1 membri", 0, 120s)) << a.game.out;
  ASSERT_TRUE(console(a.game, "/guild invite Bea", "guild_invite"));
  // The invitation changes the guild's state too: a second line for Ada.
  ASSERT_TRUE(a.game.wait([&] { return a.game.count("gilda: «Lega», 1 membri") >= 2; }, 120s)) << a.game.out;
  ASSERT_TRUE(console(b.game, "/guild accept Lega", "guild_accept"));
  for (Player* p : {&a, &b}) {
    ASSERT_TRUE(p->game.wait_text("gilda: «Lega», 2 membri", 0, 120s)) << p->name << "\n" << p->game.out;
  }
  for (auto [p, other] : {std::pair{&a, &b}, std::pair{&b, &a}}) {
    const std::string seen = fmt::format("edificio di {} in vista: TownHall", other->id);
    ASSERT_TRUE(p->game.wait_text(seen, 0, 120s)) << p->name << " never saw " << other->name << "'s hall\n"
                                                  << p->game.out;
  }

  // 5. Each flies to the other's capital as a player does: the directory (O),
  //    a player's entry pressed to unfold its villages, the village pressed,
  //    the panel closed with O. Where the view then looks is read back with
  //    the console's /coords and a click in the middle of the window; a
  //    player who reached the own capital instead tries the next entry.
  for (auto [p, other] : {std::pair{&a, &b}, std::pair{&b, &a}}) {
    Game& g = p->game;
    const auto home = logged_point(g.out, "capitale fondata");
    const auto there = logged_point(other->game.out, "capitale fondata");
    ASSERT_TRUE(home && there) << "the capitals' clicks were not logged";
    const double between = apart(*home, *there);
    ASSERT_GT(between, 20.0) << "the two capitals are too close to tell apart";
    const glm::ivec2 mid(640, 360);
    auto before = g.shot("home_view");
    ASSERT_TRUE(before);
    std::optional<core::Vec3d> looked;
    int probes = 0;
    // Players of equal population are listed by name: the other's entry first
    // when its name comes first.
    const std::size_t guess = other->name < p->name ? 0 : 1;
    for (std::size_t k : {guess, 1 - guess}) {
      ASSERT_TRUE(g.x("key o"));
      std::vector<Line> lines;
      for (int i = 0; i < 60 && !player_line(lines, 1); ++i) {
        auto panel = g.shot("directory");
        ASSERT_TRUE(panel);
        lines = panel_lines(*panel);
      }
      ASSERT_TRUE(player_line(lines, 1)) << p->name << ": the directory never listed both players: "
                                         << describe(lines);
      ASSERT_TRUE(g.x("mousemove 640 " + std::to_string(*player_line(lines, k))));
      ASSERT_TRUE(g.shot(fmt::format("directory_player_{}", k)));
      ASSERT_TRUE(g.x("click 1"));
      std::optional<int> village;
      for (int i = 0; i < 20 && !village; ++i) {
        auto unfolded = g.shot(fmt::format("directory_unfolded_{}", k));
        ASSERT_TRUE(unfolded);
        lines = panel_lines(*unfolded);
        village = village_line(lines, k);
      }
      ASSERT_TRUE(village) << p->name << ": entry " << k << " never unfolded: " << describe(lines);
      ASSERT_TRUE(g.x("mousemove 640 " + std::to_string(*village)));
      ASSERT_TRUE(g.shot(fmt::format("directory_village_{}", k)));
      ASSERT_TRUE(g.x("click 1"));
      ASSERT_TRUE(g.shot(fmt::format("directory_flown_{}", k)));
      ASSERT_TRUE(g.x("key o"));
      // The jump is at once; the distance eases toward the village's. Then
      // the wheel in the middle of the window brings the hall closer.
      ASSERT_TRUE(settle(g, fmt::format("flight_{}", k), mid));
      ASSERT_TRUE(g.x("mousemove " + point(mid)));
      ASSERT_TRUE(g.shot(fmt::format("flight_{}_pointer", k)));
      for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(g.x("click --repeat 3 --delay 10 4"));
        ASSERT_TRUE(g.shot(fmt::format("flight_{}_zoom", k)));
      }
      ASSERT_TRUE(settle(g, fmt::format("flight_{}_zoomed", k), mid));
      // The console closes by itself to wait for the click.
      const std::size_t mark = g.out.size();
      ASSERT_TRUE(g.x("key backslash") && g.shot(fmt::format("coords_{}_open", k)) &&
                  g.x("type --delay 30 '/coords'") && g.shot(fmt::format("coords_{}_typed", k)) &&
                  g.x("key Return") && g.shot(fmt::format("coords_{}_sent", k)));
      ASSERT_TRUE(g.shot(fmt::format("coords_{}_pointer", k)));
      ASSERT_TRUE(g.x("click 1"));
      ++probes;
      ASSERT_TRUE(g.wait([&] { return (looked = logged_coords(g.out, mark, probes)).has_value(); }, 120s))
          << p->name << ": /coords logged no point\n" << g.out.substr(mark);
      if (apart(*looked, *there) < 0.1 * between) break;
    }
    ASSERT_TRUE(looked);
    RecordProperty(p->name + "_looks_at", fmt::format("{:.2f} from {}'s capital, {:.2f} from the own, {:.2f} between",
                                                      apart(*looked, *there), other->name, apart(*looked, *home), between));
    EXPECT_LT(apart(*looked, *there), 0.1 * between) << p->name << " does not look at " << other->name << "'s capital";
    auto view = g.shot("ally_hall");
    ASSERT_TRUE(view);
    // Away from home the way back is offered; at home it is not. (The two
    // views differ little by themselves: each holds a hall in its ring of
    // walls in the middle, at the same hour.)
    EXPECT_LT(paper_near(*before, kHomeButton), 50u) << p->name << ": the way home is offered at home";
    EXPECT_GT(paper_near(*view, kHomeButton), 600u) << p->name << ": the view did not leave home";
    const double changed = changed_near(*before, *view, mid, 200);
    // The hall's dark red roof in the middle of the view, by night or day.
    std::size_t roof = 0;
    for (int y = mid.y - 60; y <= mid.y + 60; ++y) {
      for (int x = mid.x - 60; x <= mid.x + 60; ++x) {
        const auto c = *view->pixel(std::uint32_t(x), std::uint32_t(y));
        roof += hall_roof(c);
      }
    }
    RecordProperty(p->name + "_ally_view", fmt::format("{:.2f} of the middle changed from home, {} roof pixels", changed, roof));
    EXPECT_GT(roof, 300u) << p->name << ": no hall in the middle of " << other->name << "'s capital";
  }

  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
  RecordProperty("wall_seconds", std::to_string(wall));
  RecordProperty("server_log_tail", server.out.substr(server.out.size() > 2000 ? server.out.size() - 2000 : 0));
}

}  // namespace
}  // namespace quarn::game
