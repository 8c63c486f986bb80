/*
 * Checks how the record of known players lives in memory and on disk. Joins go in through
 * touch_roster, roster_json and parse_roster turn the map into text and back, and save_roster and
 * load_roster do the same with a file in a directory. What the roster remembers then decides other
 * things: the role of a player who is away and the owner of a restarted server.
 */
#include "quarn/server/roster.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "../../core/tests/test_dir.hpp"
#include "log_capture.hpp"
#include "quarn/core/file_io.hpp"
#include "quarn/server/dispatch.hpp"
#include "test_inbox.hpp"

namespace quarn::server {
namespace {

namespace fs = std::filesystem;
using protocol::Role;
using testing::LogCapture;

// Fills all bytes of the id with b, so ids sort in the order of b.
PlayerId player(std::uint8_t b) {
  PlayerId id{};
  id.fill(b);
  return id;
}

// A length other than 32 gives an id the parser has to refuse; id_json(7, 3) is [7,7,7].
std::string id_json(std::uint8_t b, std::size_t n = 32) {
  std::string s = "[";
  for (std::size_t k = 0; k < n; ++k) s += (k ? "," : "") + std::to_string(b);
  return s + "]";
}

TEST(Roster, IsWrittenSortedByIdAndReadsBackTheSame) {
  // Entered as 3, 1, 2, so the sorted text can't come from the order of insertion.
  PlayerMap<PlayerMeta> roster;
  roster[player(3)] = {"Carla", 10.5, 1700000000, Role::User};
  roster[player(1)] = {"Anna", 0.0, 1700000100, Role::Superadmin};
  roster[player(2)] = {"Bea \"B\"", 86400.0, 0, Role::Gm};
  const std::string text = roster_json(roster);
  EXPECT_LT(text.find("\"Anna\""), text.find("\"Bea"));
  EXPECT_LT(text.find("\"Bea"), text.find("\"Carla\""));
  EXPECT_NE(text.find("      \"first_game_time\": 0.0,"), std::string::npos) << "pretty, floats keep .0";
  EXPECT_NE(text.find("\"role\": \"gm\""), std::string::npos);
  EXPECT_EQ(text.find("\"role\": \"user\""), std::string::npos) << "a player's entry keeps the plain layout";
  // Carla's role is left out of the text, so equality also shows that a missing role reads as
  // User.
  EXPECT_EQ(parse_roster(text).value(), roster);
  EXPECT_EQ(roster_json({}), "[]");
}

TEST(Roster, ReadsTheLayoutsItAcceptsAndRefusesTheRest) {
  const std::string meta = R"({"name":"Anna","first_game_time":5,"last_seen_unix":7})";
  struct Case {
    std::string text;
    const char* error;  // a part of the message; null: reads
  };
  // Three spellings are read: an object, an object with unknown keys, which are skipped, and a
  // plain array of the values in field order. Whole numbers do for first_game_time. The rest are
  // refused with a message that points to the cause, and text after the closing bracket is refused
  // as well.
  const std::vector<Case> cases = {
      {"[[" + id_json(1) + "," + meta + "]]", nullptr},
      {"[[" + id_json(1) + R"(,{"x":1,"name":"A","first_game_time":1.5,"last_seen_unix":2,"y":[]}]])", nullptr},
      {"[[" + id_json(1) + R"(,["Anna",1.0,2]]])", nullptr},
      {"[[" + id_json(1, 31) + "," + meta + "]]", "invalid length 31, expected an array of 32 bytes at line 1"},
      {"[[" + id_json(1) + R"(,{"name":"A","first_game_time":1}]])", "missing field `last_seen_unix` at line 1"},
      {"[[" + id_json(1) + R"(,{"name":"A","name":"B","first_game_time":1,"last_seen_unix":2}]])",
       "duplicate field `name`"},
      {"[[" + id_json(1) + R"(,{"name":"A","first_game_time":1,"last_seen_unix":-2}]])", "invalid type: integer `-2`"},
      {"[[" + id_json(1) + "," + meta + "]] x", "at line 1"},
      {"[[" + id_json(1) + "]]", "invalid length 1, expected a tuple of size 2"},
  };
  for (const auto& c : cases) {
    const auto r = parse_roster(c.text);
    if (!c.error) {
      EXPECT_TRUE(r.ok()) << c.text;
      continue;
    }
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_NE(r.error().what().find(c.error), std::string::npos) << r.error().what();
  }
  EXPECT_EQ(parse_roster("[[" + id_json(1) + R"(,["Anna",1.0,2]]])").value().at(player(1)).first_game_time, 1.0);
  const auto twice = parse_roster("[[" + id_json(1) + "," + meta + "],[" + id_json(1) + R"(,["Zed",1,2]]])").value();
  EXPECT_EQ(twice.at(player(1)).name, "Zed") << "a later entry of the same id wins";
}

TEST(Roster, AnUnreadableFileIsKeptAsABadCopyAndTheRosterStartsEmpty) {
  core::TestDir dir;
  LogCapture log;
  WorldState w{ServerConfig{}};
  load_roster(w, dir.path());
  EXPECT_TRUE(w.chat.roster.empty()) << "no file: nothing said";
  EXPECT_EQ(log.count({"anagrafica"}), 0u);

  { std::ofstream(dir.path() / "roster.json") << "[[broken"; }
  { std::ofstream(dir.path() / "roster.json.bad") << "older"; }
  // With roster.json.bad already taken, the unreadable file has to go to another name,
  // roster.json.bad.1.
  load_roster(w, dir.path());
  EXPECT_TRUE(w.chat.roster.empty());
  EXPECT_EQ(log.count({"warning anagrafica illeggibile (", "at line 1", "): riparto da vuota"}), 1u);
  EXPECT_EQ(core::read_text_file(dir.path() / "roster.json.bad.1").value_or(""), "[[broken");
  EXPECT_EQ(core::read_text_file(dir.path() / "roster.json.bad").value_or(""), "older") << "never overwritten";

  // After the failed load the roster works as usual: the new entry is saved and a fresh world
  // reads it back.
  touch_roster(w, player(4), "Dora", Role::User, 99);
  ASSERT_TRUE(save_roster(w.chat.roster, dir.path()).ok());
  WorldState again{ServerConfig{}};
  load_roster(again, dir.path());
  EXPECT_EQ(again.chat.roster, w.chat.roster);
  EXPECT_EQ(log.count({"info anagrafica: 1 giocatori da"}), 1u);
}

TEST(Roster, AJoinKeepsTheFirstTimeAndRefreshesNameTimeAndRole) {
  WorldState w{ServerConfig{}};
  w.game_time = 100.0;
  touch_roster(w, player(1), "Anna", Role::User, 1000);
  w.game_time = 900.0;
  touch_roster(w, player(1), "Annina", Role::Gm, 2000);
  const PlayerMeta& m = w.chat.roster.at(player(1));
  EXPECT_EQ(m.first_game_time, 100.0);
  EXPECT_EQ(m.name, "Annina");
  EXPECT_EQ(m.last_seen_unix, 2000u);
  EXPECT_EQ(m.role, Role::Gm);
}

TEST(Roster, RanksComeFromTheClientOnlineAndFromTheRosterAway) {
  WorldState w{ServerConfig{}};
  testing::TestClient online;
  // The client and the roster disagree, Admin against User, so the answer shows which of them was
  // asked.
  online.join(w, player(1), "Anna").role = Role::Admin;
  touch_roster(w, player(1), "Anna", Role::User, 1);
  touch_roster(w, player(2), "Bea", Role::Gm, 1);
  EXPECT_EQ(known_role(w, player(1)), Role::Admin);
  EXPECT_EQ(known_role(w, player(2)), Role::Gm) << "away: the role of the last join";
  // An id that is neither online nor in the roster counts as a plain User, while the console needs
  // no entry to be Superadmin.
  EXPECT_EQ(known_role(w, player(3)), Role::User);
  EXPECT_EQ(known_role(w, kConsoleId), Role::Superadmin);
}

TEST(Roster, TheOwnerOfAServerWithoutRegistryIsItsRememberedSuperadmin) {
  core::TestDir dir;
  WorldState w{ServerConfig{}};
  // The owner has the higher id, so picking the first entry of the sorted file would name the
  // guest instead.
  touch_roster(w, player(7), "Owner", Role::Superadmin, 1);
  touch_roster(w, player(2), "Guest", Role::User, 1);
  ASSERT_TRUE(save_roster(w.chat.roster, dir.path()).ok());
  WorldState restarted{ServerConfig{}};
  load_roster(restarted, dir.path());
  EXPECT_EQ(restarted.owner, player(7)) << "a restart does not hand the server to the next one to join";
}

}  // namespace
}  // namespace quarn::server
