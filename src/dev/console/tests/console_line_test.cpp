#include "dev/console/console_line.hpp"

#include <gtest/gtest.h>

#include "dev/console/console_plugin.hpp"

namespace quarn::plugins::console {
namespace {

using C = ConsoleCommand;

struct Typed {
  ConsoleState state;
  std::vector<C> out;
  std::string reply;
};

Typed run(std::string_view line, std::uint8_t role = 0) {
  Typed r;
  r.state.open = true;
  run_line(r.state, line, role, r.out);
  if (!r.state.lines.empty()) r.reply = r.state.lines.back();
  return r;
}

engine::KeyboardInput press(engine::KeyCode code, std::string text = {}) {
  engine::KeyboardInput k;
  k.key_code = code;
  if (!text.empty()) k.logical_key = engine::Key::character(std::move(text));
  return k;
}

TEST(ConsoleCommands, RoleChecksAndWeather) {
  Typed gm = run("/WEATHER Storm", 1);
  ASSERT_EQ(gm.out.size(), 1u);
  EXPECT_FLOAT_EQ(std::get<C::Weather>(gm.out[0].value).rain, 1.1f);
  EXPECT_EQ(gm.state.lines, (std::vector<std::string>{"> /WEATHER Storm", "ok"}));
  Typed user = run("/weather storm", 0);
  EXPECT_TRUE(user.out.empty());
  EXPECT_EQ(user.reply, "/weather: riservato a gm o superiore");
  EXPECT_EQ(run("/date 6", 1).reply, "/date: riservato a admin o superiore");
}

TEST(ConsoleCommands, ArgumentsAndUsages) {
  struct Case {
    const char* line;
    const char* reply;
  };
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
    Typed r = run(c.line, 3);
    EXPECT_EQ(r.reply, c.reply) << c.line;
    EXPECT_TRUE(r.out.empty()) << c.line;
    EXPECT_FALSE(r.state.pending) << c.line;
  }
  Typed date = run("/date 6 x", 2);
  ASSERT_EQ(date.out.size(), 1u);
  EXPECT_EQ(std::get<C::Date>(date.out[0].value).month, 6u);
  EXPECT_FALSE(std::get<C::Date>(date.out[0].value).day);
  Typed guild = run("/guild create  My Guild ");
  EXPECT_EQ(std::get<C::Guild>(guild.out.at(0).value).arg, "My Guild");
  Typed bal = run("/balance Work.Chop_Secs 180 2", 2);
  const auto& set = std::get<C::BalanceSet>(bal.out.at(0).value);
  EXPECT_EQ(set.path, "Work.Chop_Secs");
  EXPECT_EQ(set.days, 2.0);
  Typed bind = run("/bind CHAT F2");
  EXPECT_EQ(std::get<C::Bind>(bind.out.at(0).value).key, "f2");
  EXPECT_EQ(std::get<C::Foliage>(run("/foliage med").out.at(0).value).level, 2);
  EXPECT_EQ(std::get<C::Preset>(run("/preset Ultra").out.at(0).value).preset, 4);
}

TEST(ConsoleCommands, SpawnAndCoordsWaitForAClick) {
  Typed spawn = run("/spawn", 1);
  EXPECT_TRUE(spawn.out.empty());
  EXPECT_FALSE(spawn.state.open);
  EXPECT_EQ(spawn.reply, "spawn 1000 Soldier: click on the map (Esc cancels)");
  Typed many = run("/spawn 99999 scout", 1);
  const auto& p = std::get<PendingTarget::Spawn>(many.state.pending->value);
  EXPECT_EQ(p.count, 50000u);
  EXPECT_EQ(p.kind, 2);
  Typed coords = run("/coords");
  EXPECT_TRUE(std::holds_alternative<PendingTarget::Coords>(coords.state.pending->value));
  // Straight at the planet from 30000: the near side, of unit length.
  auto hit = sea_level_point({0.0, 0.0, 30000.0}, {0.0, 0.0, -2.0});
  ASSERT_TRUE(hit);
  EXPECT_NEAR(hit->z, 1.0, 1e-12);
  EXPECT_FALSE(sea_level_point({0.0, 20000.0, 30000.0}, {0.0, 0.0, -1.0}));
  EXPECT_FALSE(sea_level_point({0.0, 0.0, 30000.0}, {0.0, 0.0, 1.0}));
}

TEST(ConsoleCommands, HelpListsByRole) {
  Typed user = run("/help");
  EXPECT_EQ(user.state.lines.size(), 20u);
  EXPECT_EQ(user.state.lines[0], "> /help");
  EXPECT_EQ(user.state.lines[1], "  /walkable — nav grid: [fine|coarse], no arg = on/off");
  std::vector<std::string> admin = help_lines(2);
  EXPECT_EQ(admin.size(), 19u + 2u + 11u + 2u + 6u);
  EXPECT_EQ(admin[19], "  /spawn <n> [kind] [gm] — spawn n units: soldier (default), villager, scout");
  EXPECT_NE(admin.back().find(" [admin] — "), std::string::npos);
  // One earlier line survives above the listing.
  Typed r = run("/sky dome");
  run_line(r.state, "/", 0, r.out);
  EXPECT_EQ(r.state.lines.size(), 21u);
  EXPECT_EQ(r.state.lines[0], "ok");
}

TEST(ConsoleCommands, HintsFollowTheTyping) {
  EXPECT_EQ(hint_words("/s", 0), (std::vector<std::string_view>{"/sky", "/stats"}));
  EXPECT_EQ(hint_words("/s", 1), (std::vector<std::string_view>{"/sky", "/stats", "/spawn"}));
  EXPECT_EQ(hint_words("/s", 2).size(), 6u);
  EXPECT_TRUE(hint_words("/S", 3).empty());
  EXPECT_TRUE(hint_words("/sky dome", 3).empty());
  EXPECT_EQ(hint_words("/", 0).size(), 6u);
  ConsoleState s;
  s.open = true;
  EXPECT_EQ(console_text(s, 0), "> _");
}

TEST(ConsoleKeys, TypingTogglingAndLimits) {
  ConsoleState s;
  std::vector<C> out;
  // The chat line (or a focused field) keeps the console shut.
  EXPECT_FALSE(console_key(s, press(engine::KeyCode::Backslash, "\\"), true, true, 0, out));
  EXPECT_FALSE(s.open);
  console_key(s, press(engine::KeyCode::F14), true, false, 0, out);
  EXPECT_TRUE(s.open);
  for (char c : std::string("/sky")) console_key(s, press(engine::KeyCode::Unidentified, std::string(1, c)), false, false, 0, out);
  console_key(s, press(engine::KeyCode::Unidentified, "\x07"), false, false, 0, out);
  console_key(s, press(engine::KeyCode::Space), false, false, 0, out);
  console_key(s, press(engine::KeyCode::Unidentified, "dé"), false, false, 0, out);
  console_key(s, press(engine::KeyCode::Backspace), false, false, 0, out);
  EXPECT_EQ(s.input, "/sky d");
  // A typed bar closes, whatever key made it.
  console_key(s, press(engine::KeyCode::IntlBackslash, "|"), false, false, 0, out);
  EXPECT_FALSE(s.open);
  EXPECT_TRUE(s.input.empty());
  console_key(s, press(engine::KeyCode::F14), true, false, 0, out);
  for (int i = 0; i < 1000; ++i) console_key(s, press(engine::KeyCode::KeyA, "a"), false, false, 0, out);
  EXPECT_EQ(s.input.size(), kMaxInputChars);
  s.input = "  ";
  console_key(s, press(engine::KeyCode::Enter), false, false, 0, out);
  EXPECT_TRUE(s.lines.empty());
  s.pending = PendingTarget{PendingTarget::Coords{}};
  console_key(s, press(engine::KeyCode::Escape), false, false, 0, out);
  EXPECT_FALSE(s.pending);
  EXPECT_FALSE(s.open);
  // After nine commands the newest eight lines remain.
  s.open = true;
  for (int i = 0; i < 9; ++i) run_line(s, "/lut", 0, out);
  EXPECT_EQ(s.lines.size(), 8u);
  EXPECT_EQ(out.size(), 9u);
}

}  // namespace
}  // namespace quarn::plugins::console
