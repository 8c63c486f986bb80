/*
 * Feeds lines and key events straight to the console's functions, without running app frames, and
 * checks the state, the reply lines and the typed messages that come out. Most tests share one
 * registry copied from a whole client, so they also pin the words, roles, argument ranges and
 * usage texts that the features register; changing one of those in a feature means changing the
 * expected lists here. The last test builds a small registry of its own to check what registration
 * refuses.
 */
#include "dev/console/console_line.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <typeinfo>
#include "dev/console/console_plugin.hpp"
#include "gameplay/guilds/guild_types.hpp"
#include "input/console_bind.hpp"
#include "net/console_forward.hpp"
#include "test_client.hpp"
#include "world/clock/clock_types.hpp"
#include "world/graphics/graphics_plugin.hpp"
#include "world/planet/planet_tuning.hpp"
#include "world/weather/weather_types.hpp"

namespace quarn::plugins::console {
namespace {

// The commands the whole client registers, taken once from a client built for it.
const ConsoleRegistry& client_commands() {
  // Built on first use and kept for the whole run, since starting a client is costly. The registry
  // is returned by value because the client is destroyed when the lambda ends.
  static const ConsoleRegistry registry = [] {
    quarn::testing::Client c("http://127.0.0.1:1");
    return c.w().resource<ConsoleRegistry>();
  }();
  return registry;
}

// What one line left behind: the state after it, its messages, and its last shown line as `reply`.
// For a listing such as /help that is only the final row.
struct Typed {
  ConsoleState state;
  std::vector<ConsoleMessage> out;
  std::string reply;
};

// Each call starts from a fresh, open console, so lines and pending clicks never leak between
// cases. The state starts open so that a test can see a command close it.
Typed run(std::string_view line, std::uint8_t role = 0) {
  Typed r;
  r.state.open = true;
  run_line(client_commands(), r.state, line, role, r.out);
  if (!r.state.lines.empty()) r.reply = r.state.lines.back();
  return r;
}

// The message as its feature's type; another type fails the test.
template <typename T>
const T& as(const ConsoleMessage& m) {
  // The result points into the message. When `m` comes from a temporary Typed it is good only
  // until the end of the statement, so such checks read it at once or copy the value out.
  const T* v = m.get<T>();
  if (!v) throw std::runtime_error(std::string("not a ") + typeid(T).name());
  return *v;
}

engine::KeyboardInput press(engine::KeyCode code, std::string text = {}) {
  engine::KeyboardInput k;
  k.key_code = code;
  if (!text.empty()) k.logical_key = engine::Key::character(std::move(text));
  return k;
}

TEST(ConsoleCommands, RoleChecksAndWeather) {
  // Word and argument match in any case, while the echoed line keeps the typing. A message without
  // rain reads as 0 here and fails the comparison instead of throwing.
  Typed gm = run("/WEATHER Storm", 1);
  ASSERT_EQ(gm.out.size(), 1u);
  EXPECT_FLOAT_EQ(as<weather::WeatherCommand>(gm.out[0]).rain.value_or(0.0f), 1.1f);
  EXPECT_EQ(gm.state.lines, (std::vector<std::string>{"> /WEATHER Storm", "ok"}));
  Typed user = run("/weather storm", 0);
  EXPECT_TRUE(user.out.empty());
  EXPECT_EQ(user.reply, "/weather: riservato a gm o superiore");
  // The roles are ordered: gm (1) passes the /weather check but is below the admin (2) that /date
  // needs.
  EXPECT_EQ(run("/date 6", 1).reply, "/date: riservato a admin o superiore");
}

TEST(ConsoleCommands, ArgumentsAndUsages) {
  struct Case {
    const char* line;
    const char* reply;
  };
  // Numbers must be whole, finite and in range: "2x" has a trailing letter, "nan" and "inf" are
  // refused although they parse as floating point, and 5000000000 is above the 32-bit unsigned
  // maximum of 4294967295. A bad optional argument, such as the days of /balance, refuses the
  // whole line.
  const Case cases[] = {
      {"/date 13", "usage: /date <month 1-12> [day 1-30]"},
      {"/exaggeration nan", "usage: /exaggeration <x>"},
      {"/riverscale inf", "usage: /riverscale <x>"},
      {"/treescale 2x", "usage: /treescale <x>"},
      {"/spawn -5", "usage: /spawn <n> [soldier|villager|scout]"},
      {"/spawn 5000000000", "usage: /spawn <n> [soldier|villager|scout]"},
      {"/spawn 5 knight", "usage: /spawn <n> [soldier|villager|scout]"},
      {"/balance work.chop_secs", "usage: /balance [<path> <value> [days]]  e.g. /balance work.chop_secs 180"},
      {"/balance work.chop_secs 180 nan", "usage: /balance [<path> <value> [days]]  e.g. /balance work.chop_secs 180"},
      {"/balance work.chop_secs 180 -1", "usage: /balance [<path> <value> [days]]  e.g. /balance work.chop_secs 180"},
      {"/guild create", "usage: /guild create <name>"},
      {"/guild join x", "/guild: 'join' — use create, invite, accept or leave"},
      {"/walkable thin", "/walkable: 'thin' — use fine or coarse"},
      {"/bind chat", "usage: /bind <action> <key>  (see /help)"},
      {"/jump", "unknown command: /jump — /help"},
      {"/foliage 5", "usage: /foliage [potato|low|medium|high|ultra]"},
  };
  for (const Case& c : cases) {
    // Role 3 passes the role checks, so the replies here come from the lookup or from argument
    // parsing.
    Typed r = run(c.line, 3);
    EXPECT_EQ(r.reply, c.reply) << c.line;
    EXPECT_TRUE(r.out.empty()) << c.line;
    // A refused /spawn must not leave a click waiting.
    EXPECT_FALSE(r.state.pending) << c.line;
  }
  // Unlike the days of /balance, an unreadable day is not refused: the date goes out with the
  // month alone.
  Typed date = run("/date 6 x", 2);
  ASSERT_EQ(date.out.size(), 1u);
  EXPECT_EQ(as<clock::DateCommand>(date.out[0]).month, 6u);
  EXPECT_FALSE(as<clock::DateCommand>(date.out[0]).day);
  // Spaces around the name are trimmed, while its inner space and capitals are kept.
  Typed guild = run("/guild create  My Guild ");
  EXPECT_EQ(as<guilds::GuildCommand>(guild.out.at(0)).arg, "My Guild");
  // The path reaches the server as typed, capitals included, although the command word itself
  // matches in any case.
  Typed bal = run("/balance Work.Chop_Secs 180 2", 2);
  const auto set = std::get<net::BalanceCommand::Set>(as<net::BalanceCommand>(bal.out.at(0)).value);
  EXPECT_EQ(set.path, "Work.Chop_Secs");
  EXPECT_EQ(set.days, 2.0);
  // The key name is lowered on the way: "F2" arrives as "f2".
  Typed bind = run("/bind CHAT F2");
  EXPECT_EQ(std::get<input::InputConsoleCommand::Bind>(as<input::InputConsoleCommand>(bind.out.at(0)).value).key, "f2");
  // "med" is accepted for medium. Levels count from 0 in the order of the usage text, potato, low,
  // medium, high, ultra, so medium is 2 and ultra is 4.
  EXPECT_EQ(std::get<planet::PlanetCommand::Foliage>(as<planet::PlanetCommand>(run("/foliage med").out.at(0)).value).level,
            2);
  EXPECT_EQ(as<graphics::PresetCommand>(run("/preset Ultra").out.at(0)).preset, 4);
}

// These commands give no message when run. They store a pending target, and /spawn also closes the
// console; the message is written when the click is resolved. With no arguments /spawn means 1000
// soldiers.
TEST(ConsoleCommands, SpawnAndCoordsWaitForAClick) {
  Typed spawn = run("/spawn", 1);
  EXPECT_TRUE(spawn.out.empty());
  EXPECT_FALSE(spawn.state.open);
  EXPECT_EQ(spawn.reply, "spawn 1000 Soldier: click on the map (Esc cancels)");
  // A count above 50000 is cut to 50000 rather than refused. Kinds count from 0 in usage order, so
  // scout is 2.
  Typed many = run("/spawn 99999 scout", 1);
  const auto& p = std::get<PendingTarget::Spawn>(many.state.pending->value);
  EXPECT_EQ(p.count, 50000u);
  EXPECT_EQ(p.kind, 2);
  Typed coords = run("/coords");
  EXPECT_TRUE(std::holds_alternative<PendingTarget::Coords>(coords.state.pending->value));
  // Straight at the planet from 30000: the near side, of unit length.
  auto hit = sea_level_point({0.0, 0.0, 30000.0}, {0.0, 0.0, -2.0});
  // The direction has length 2 on purpose: the function has to normalise it before solving.
  ASSERT_TRUE(hit);
  EXPECT_NEAR(hit->z, 1.0, 1e-12);
  // The first ray runs 20000 off the axis, outside the sphere's radius of 12742, so the
  // discriminant is negative. The second points away from the planet, so both crossings lie behind
  // its origin.
  EXPECT_FALSE(sea_level_point({0.0, 20000.0, 30000.0}, {0.0, 0.0, -1.0}));
  EXPECT_FALSE(sea_level_point({0.0, 0.0, 30000.0}, {0.0, 0.0, 1.0}));
}

TEST(ConsoleCommands, HelpListsByRole) {
  Typed user = run("/help");
  // The echo plus 19 user commands. A listing is kept whole, past the eight lines that other
  // replies are trimmed to.
  EXPECT_EQ(user.state.lines.size(), 20u);
  EXPECT_EQ(user.state.lines[0], "> /help");
  EXPECT_EQ(user.state.lines[1], "  /walkable — nav grid: [fine|coarse], no arg = on/off");
  std::vector<std::string> admin = help_lines(client_commands(), 2);
  // User commands come first, then gm, then admin: 19 user, 2 + 11 gm and 2 + 6 admin make 40
  // rows. Index 19 is therefore the first gm row, /spawn.
  EXPECT_EQ(admin.size(), 19u + 2u + 11u + 2u + 6u);
  EXPECT_EQ(admin[19], "  /spawn <n> [kind] [gm] — spawn n units: soldier (default), villager, scout");
  EXPECT_NE(admin.back().find(" [admin] — "), std::string::npos);
  // One earlier line survives above the listing.
  Typed r = run("/sky dome");
  // A lone "/" works as /help. Before it the lines are "> /sky dome" and "ok"; the listing adds 20
  // and only the newest older line is kept, which gives 21 with "ok" on top.
  run_line(client_commands(), r.state, "/", 0, r.out);
  EXPECT_EQ(r.state.lines.size(), 21u);
  EXPECT_EQ(r.state.lines[0], "ok");
}

TEST(ConsoleCommands, HintsFollowTheTyping) {
  // Hints follow the role as the listing does: a user gets two words for "/s", gm adds /spawn, and
  // admin adds /save, /serverstats and /shutdown, which makes six.
  EXPECT_EQ(hint_words(client_commands(), "/s", 0), (std::vector<std::string_view>{"/sky", "/stats"}));
  EXPECT_EQ(hint_words(client_commands(), "/s", 1), (std::vector<std::string_view>{"/sky", "/stats", "/spawn"}));
  EXPECT_EQ(hint_words(client_commands(), "/s", 2).size(), 6u);
  // Hints compare case exactly, although run_line takes "/SKY" as well. Once an argument is typed
  // there is no word left to complete, so the row is empty.
  EXPECT_TRUE(hint_words(client_commands(), "/S", 3).empty());
  EXPECT_TRUE(hint_words(client_commands(), "/sky dome", 3).empty());
  // All 19 user commands match a lone slash; the cap leaves six.
  EXPECT_EQ(hint_words(client_commands(), "/", 0).size(), 6u);
  ConsoleState s;
  s.open = true;
  EXPECT_EQ(console_text(client_commands(), s, 0), "> _");
}

// One state is carried through the whole test, so each step depends on what the one before it
// left: open or shut, and which text is typed.
TEST(ConsoleKeys, TypingTogglingAndLimits) {
  ConsoleState s;
  const ConsoleRegistry& commands = client_commands();
  std::vector<ConsoleMessage> out;
  // The chat line (or a focused field) keeps the console shut.
  EXPECT_FALSE(console_key(commands, s, press(engine::KeyCode::Backslash, "\\"), true, true, 0, out));
  EXPECT_FALSE(s.open);
  console_key(commands, s, press(engine::KeyCode::F14), true, false, 0, out);
  EXPECT_TRUE(s.open);
  for (char c : std::string("/sky")) console_key(commands, s, press(engine::KeyCode::Unidentified, std::string(1, c)), false, false, 0, out);
  // A control character is dropped, and Space types a blank from its key code alone. Backspace
  // then removes "é" whole, though it is two bytes in UTF-8, which leaves "/sky d".
  console_key(commands, s, press(engine::KeyCode::Unidentified, "\x07"), false, false, 0, out);
  console_key(commands, s, press(engine::KeyCode::Space), false, false, 0, out);
  console_key(commands, s, press(engine::KeyCode::Unidentified, "dé"), false, false, 0, out);
  console_key(commands, s, press(engine::KeyCode::Backspace), false, false, 0, out);
  EXPECT_EQ(s.input, "/sky d");
  // A typed bar closes, whatever key made it.
  console_key(commands, s, press(engine::KeyCode::IntlBackslash, "|"), false, false, 0, out);
  EXPECT_FALSE(s.open);
  // Closing throws the typed text away, so the next opening starts with an empty line.
  EXPECT_TRUE(s.input.empty());
  console_key(commands, s, press(engine::KeyCode::F14), true, false, 0, out);
  for (int i = 0; i < 1000; ++i) console_key(commands, s, press(engine::KeyCode::KeyA, "a"), false, false, 0, out);
  EXPECT_EQ(s.input.size(), kMaxInputChars);
  // A line of blanks is not run: it leaves no echo and no reply.
  s.input = "  ";
  console_key(commands, s, press(engine::KeyCode::Enter), false, false, 0, out);
  EXPECT_TRUE(s.lines.empty());
  // One Escape both drops the waiting click and shuts the console.
  s.pending = PendingTarget{PendingTarget::Coords{}};
  console_key(commands, s, press(engine::KeyCode::Escape), false, false, 0, out);
  EXPECT_FALSE(s.pending);
  EXPECT_FALSE(s.open);
  // After nine commands the newest eight lines remain.
  s.open = true;
  // Each command adds an echo and "ok", 18 lines in all, so the last four commands fill the eight
  // that stay. Nothing earlier in this test queued a message, so `out` holds exactly these nine.
  for (int i = 0; i < 9; ++i) run_line(commands, s, "/sky dome", 0, out);
  EXPECT_EQ(s.lines.size(), 8u);
  EXPECT_EQ(out.size(), 9u);
}

// The listing and the hint row as the client has always shown them: every
// command once, in the same order, with the same usage, role tag and text.
TEST(ConsoleCommands, TheRegistryKeepsTheClientsListAndOrder) {
  const std::vector<std::string> listing = {
      "  /walkable — nav grid: [fine|coarse], no arg = on/off",
      "  /place <warehouse|house> — place a building (click on the map)",
      "  /bind <action> <key> — rebind a command (key, `lmb`, `padx`…)",
      "  /controls — show platform, input scheme and detected controller",
      "  /coords — coordinates of a point (click on the map)",
      "  /sky <dome|clouds|limb> — toggle sky elements",
      "  /layer <water|terrain|river|trees> — toggle render layers",
      "  /exaggeration <x> — relief exaggeration (absolute)",
      "  /riverscale <x> — river width scale (absolute)",
      "  /treescale <x> — tree scale (absolute)",
      "  /foliage [potato|low|medium|high|ultra] — foliage quality (distance/density)",
      "  /preset [potato|low|medium|high|ultra] — graphics preset (no arg = show current + detected hardware)",
      "  /stats — performance overlay (fps/ram/cpu/entities + domains) on/off",
      "  /lut — color grading LUT on/off (compare the raw image)",
      "  /treepick — select the nearest tree (debug)",
      "  /mine — mine the vein under the cursor",
      "  /punch — punch animation (selected units)",
      "  /guild <create|invite|accept|leave> — guild: shared vision with your allies",
      "  /help — list of commands",
      "  /spawn <n> [kind] [gm] — spawn n units: soldier (default), villager, scout",
      "  /weather <clear|cloudy|rain|storm|reset> [gm] — weather at the camera, for everyone",
      "  /players [gm] — who is online: role, villages, loading",
      "  /whois <username> [gm] — everything this server knows about a player",
      "  /tp <username> [gm] — move the CAMERA to a player (nothing else)",
      "  /ban <username> [7d] [reason] [gm] — suspend an account on every server (default: forever)",
      "  /unban <username> [gm] — lift a suspension",
      "  /kick <username> [reason] [gm] — disconnect someone now (no record kept)",
      "  /mute <username> [30m] [gm] — take away chat for a while (default: 1h)",
      "  /unmute <username> [gm] — give chat back",
      "  /announce <text> [gm] — service message to everyone, in chat",
      "  /give <resource> <n> [username] [gm] — put resources in a settlement's larder",
      "  /freeze [on|off] [gm] — stop the world (time stops for everyone)",
      "  /date <month> [day] [admin] — set the date (to try the seasons)",
      "  /balance [path value [days]] [admin] — game balancing: show, or retune. e.g. /balance work.chop_secs 180",
      "  /timescale <x> [admin] — time speed (default 60)",
      "  /maintenance <on|off> [admin] — close the door to new players (those inside stay)",
      "  /save [admin] — write the world to disk now",
      "  /serverstats [admin] — server health: tick, settlements, players, uptime",
      "  /reboot [5m] [message] [admin] — restart the server after a countdown",
      "  /shutdown [5m] [message] [admin] — stop the server after a countdown"};
  EXPECT_EQ(help_lines(client_commands(), 3), listing);
  // Registration order is checked apart from the listing, because the two differ: /date and
  // /balance are registered before /players, but help_lines puts them after the gm rows.
  // command_word cuts a usage such as "/spawn <n> [kind] [gm]" down to "/spawn".
  std::vector<std::string_view> words;
  for (const ConsoleCommandSpec& c : client_commands().commands()) words.push_back(command_word(c.usage));
  EXPECT_EQ(words, (std::vector<std::string_view>{
                       "/walkable", "/place", "/bind", "/controls", "/coords", "/sky", "/layer", "/exaggeration",
                       "/riverscale", "/treescale", "/foliage", "/preset", "/stats", "/lut", "/treepick", "/mine",
                       "/punch", "/guild", "/help", "/spawn", "/weather", "/date", "/balance", "/players", "/whois",
                       "/tp", "/ban", "/unban", "/kick", "/mute", "/unmute", "/announce", "/give", "/freeze",
                       "/timescale", "/maintenance", "/save", "/serverstats", "/reboot", "/shutdown"}));
}

// Staff commands go to the server as parsed: role-checked by their slash word,
// and typed bare as the server's own console takes them.
TEST(ConsoleCommands, StaffCommandsAreForwarded) {
  // The first word is the player and the rest is the reason: the double space between them is
  // dropped, and the space inside "go away" is kept.
  Typed kick = run("/KICK bob  go away", 1);
  ASSERT_EQ(kick.out.size(), 1u);
  EXPECT_EQ(as<net::StaffCommand>(kick.out[0]).command,
            (protocol::AdminCommand{protocol::AdminCommand::Kick{"bob", "go away"}}));
  EXPECT_EQ(kick.reply, "ok");
  EXPECT_EQ(run("/save", 1).reply, "/save: riservato a admin o superiore");
  EXPECT_EQ(run("/kick", 1).reply, "usage: /kick <username> [motivo]");
  // The bare form has no slash word to check a role by, so it is forwarded even for role 0. This
  // holds for staff commands only; a bare client command such as "walkable" is unknown.
  Typed bare = run("players", 0);
  ASSERT_EQ(bare.out.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<protocol::AdminCommand::Players>(as<net::StaffCommand>(bare.out[0]).command.value));
  EXPECT_EQ(run("walkable").reply, "unknown command: walkable — /help");
}

TEST(ConsoleRegistry, AWordRegisteredTwiceOrMisspeltIsRefused) {
  ConsoleRegistry r;
  // The handler keeps a view, not a copy, so `reply` must be given text that outlives the
  // registry, as string literals do.
  auto reply = [](std::string_view text) {
    return [text](const CommandLine&, CommandOutput&) { return std::optional<std::string>(text); };
  };
  // add returns nothing when it accepts a command, and the refusal text otherwise.
  EXPECT_FALSE(r.add({"/ping [n]", "first", protocol::Role::User, 10, reply("pong")}));
  const struct {
    ConsoleCommandSpec spec;
    std::string_view refusal;
  } cases[] = {
      {{"/ping", "again", protocol::Role::Gm, 20, reply("again")}, "comando della console registrato due volte: /ping"},
      {{"ping", "", protocol::Role::User, 30, reply("x")}, "comando della console non valido: «ping» (serve /parola in minuscolo)"},
      {{"/Pong", "", protocol::Role::User, 30, reply("x")}, "comando della console non valido: «/Pong» (serve /parola in minuscolo)"},
      {{"/", "", protocol::Role::User, 30, reply("x")}, "comando della console non valido: «/» (serve /parola in minuscolo)"},
      {{"/pong", "", protocol::Role::User, 30, nullptr}, "comando della console /pong senza gestore"},
  };
  // Duplicates are judged by the word alone: "/ping" clashes with "/ping [n]" despite its other
  // role and text. A registered word needs a slash and lower case, and a command without a handler
  // is refused here, before a typed line could reach it.
  for (const auto& c : cases) EXPECT_EQ(r.add(c.spec), std::optional<std::string>(c.refusal));
  // The first registration stays, alone.
  ASSERT_EQ(r.commands().size(), 1u);
  ConsoleState state;
  std::vector<ConsoleMessage> out;
  // The typed word is lowered before the lookup, so "/PING" finds "/ping", and the reply shows
  // that the first handler is still the one in place.
  run_line(r, state, "/PING 3", 0, out);
  EXPECT_EQ(state.lines, (std::vector<std::string>{"> /PING 3", "pong"}));
  EXPECT_EQ(help_lines(r, 3), (std::vector<std::string>{"  /ping [n] — first"}));
}

}  // namespace
}  // namespace quarn::plugins::console
