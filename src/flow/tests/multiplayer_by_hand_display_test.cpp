// Multiplayer played by hand: the real headless server on loopback over the
// tools' planet of seed 1, and two real clients, each on an X display of its
// own (the test's and one more it starts), driven with xdotool alone. Each
// player signs in as the account service lists it, picks the server from the
// public list with a click, founds a capital with a click inside its
// territory, and types into the chat and the console as a player does. Every
// step waits on what the programs log; F12 screenshots mark the game's own
// frames. QUARN_TEST_SCREENSHOT_DIR keeps the pictures (mp_a_*.png, mp_b_*.png).

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>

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

// The window takes the keyboard: the display has no window manager.
bool focus(Game& g) { return g.x("search --sync --name '^Quarn$' windowfocus --sync"); }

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
  ASSERT_TRUE(server.start({QUARN_SERVER_BINARY, "--bind", "127.0.0.1:0", "--seed", "517194", "--max-players", "2",
                            "--players-to-start", "2", "--spawn-lat", "42.5", "--spawn-lon", "12.5",
                            "--spawn-radius", "0", "--time-rate", "60", "--start-day", "15", "--start-month", "7"}));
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
    ASSERT_TRUE(p->game.shot("ally_hall"));
  }

  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
  RecordProperty("wall_seconds", std::to_string(wall));
  RecordProperty("server_log_tail", server.out.substr(server.out.size() > 2000 ? server.out.size() - 2000 : 0));
}

}  // namespace
}  // namespace quarn::game
