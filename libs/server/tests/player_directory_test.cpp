/*
 * Checks the player directory in three steps: how rows are gathered from a WorldState, how they
 * are cut down to one frame, and how encoded frames are shared between askers. The cache is driven
 * with hand-made time points and a counting build function, so nothing here waits for a real
 * clock.
 */
#include "quarn/server/player_directory.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <span>

#include "quarn/protocol/framing.hpp"

namespace quarn::server {
namespace {

using namespace std::chrono_literals;
using protocol::LastSeen;

TEST(PlayerDirectory, ListsKnownPlayersOnlineFirstThenByPopulationAndName) {
  WorldState w{ServerConfig{}};
  const std::uint64_t now = 100'000'000;
  const PlayerId online{9}, anna{1}, bruno{2}, bruno2{3}, ghost{4}, watcher{5};
  w.clients[online].name = "Zed";
  w.clients[watcher].name = "Eye";
  w.clients[watcher].spectator = true;
  // The roster keeps two kinds of time: first_game_time is in game seconds, last_seen_unix in real
  // seconds, so 2 * 86400 means two days before now.
  w.chat.roster[anna] = {"Anna", w.game_time - 2 * kGameYearSeconds, now - 2 * 86400};
  w.chat.roster[bruno] = {"bruno", w.game_time, now - 400 * 86400};
  w.player_names[bruno2] = "Bruno2";
  w.player_names[ghost] = "";  // an empty name still wins over the roster's
  w.chat.roster[ghost] = {"Ghost", w.game_time, now};
  // Anna's capital and a colony whose hall is building 1234.
  protocol::BuildingRecord capital;
  capital.id = 20;
  capital.capital = true;
  w.buildings[20] = capital;
  Settlement s;
  s.owner = anna;
  s.population = 3;
  w.settlements[20] = s;
  s.population = 8;
  w.settlements[1234] = s;

  const auto rows = build_player_directory(w, {}, now);
  std::vector<std::string> names;
  for (const auto& r : rows) names.push_back(r.name);
  // Zed leads by being online and Anna by her 3 + 8 = 11 inhabitants. The other three have none
  // and go by name without regard to case: bytewise, "Bruno2" would come before "bruno". The
  // spectator gets no row.
  EXPECT_EQ(names, (std::vector<std::string>{"Zed", "Anna", "", "bruno", "Bruno2"}));
  const auto& a = rows[1];
  EXPECT_EQ(a.last_seen, LastSeen::Week);
  EXPECT_EQ(a.inhabitants, 11u);
  EXPECT_NEAR(a.years, 2.0, 1e-9);
  ASSERT_EQ(a.villages.size(), 2u);
  EXPECT_EQ(a.villages[0].name, "Annaia") << "the capital first";
  // The colony's name is numbered from its hall's id: 1234 gives 234.
  EXPECT_EQ(a.villages[1].name, "Colonia 234");
  EXPECT_EQ(rows[3].last_seen, LastSeen::Older);
  EXPECT_EQ(rows[4].last_seen, LastSeen::Older) << "offline without a roster entry";
  EXPECT_EQ(rows[4].years, 0.0);
  EXPECT_EQ(rows[0].last_seen, LastSeen::Online);
}

// A directory answers in one frame of the wire every peer speaks: the first
// rows in their order, as many as fit, the rest left out and counted.
TEST(PlayerDirectory, OneFrameHoldsTheFirstRowsThatFit) {
  auto rows_of = [](std::size_t n) {
    std::vector<protocol::PlayerDirectoryRow> rows(n);
    for (std::size_t k = 0; k < n; ++k) {
      rows[k].name = "giocatore numero " + std::to_string(k);
      // The row number is split over two bytes, enough for 25000 distinct identities: row 300 gets
      // 44 and 1. Swapped or repeated rows would then fail the prefix check.
      rows[k].identity[0] = static_cast<std::uint8_t>(k);
      rows[k].identity[1] = static_cast<std::uint8_t>(k >> 8);
      rows[k].villages.push_back({rows[k].name + "ia", protocol::Vec3d(1, 0, 0), 12, 1, true});
    }
    return rows;
  };
  for (const std::size_t total : {std::size_t{0}, std::size_t{3}, std::size_t{25000}}) {
    const auto rows = rows_of(total);
    // Starts away from 0, so the call has to write the count even when it leaves out nothing.
    std::size_t left_out = 99;
    const auto msg = player_directory_message(rows, &left_out);
    const auto& sent = std::get<protocol::ServerMsg::PlayerDirectory>(msg.value).rows;
    const auto body = protocol::encode_server_message(msg);
    ASSERT_TRUE(body.ok()) << total;
    EXPECT_LE(body->size(), protocol::kMaxFrameBody) << total;
    EXPECT_EQ(left_out, total - sent.size()) << total;
    EXPECT_TRUE(std::equal(sent.begin(), sent.end(), rows.begin())) << total << ": a prefix, in order";
    if (total < 25000) {
      EXPECT_EQ(sent.size(), total) << "a small directory goes whole";
      continue;
    }
    ASSERT_GT(sent.size(), 0u);
    ASSERT_LT(sent.size(), total);
    const std::size_t next = core::serial::encode(rows[sent.size()]).value().size();
    // The message may stop a little early: if the next row would have left up to 15 bytes free the
    // check still passes, with 16 it fails.
    EXPECT_GT(body->size() + next, protocol::kMaxFrameBody - 16) << "the next row would not have fitted";
  }
}

// However many clients ask, the world is read once an interval.
TEST(PlayerDirectory, ClientsAskingWithinAnIntervalShareOneBuild) {
  DirectoryCache cache;
  int builds = 0;
  auto build = [&] {
    ++builds;
    protocol::ServerMsg::PlayerDirectory d;
    // Each build has as many rows as its number, so a decoded frame tells which build it came
    // from.
    d.rows.resize(static_cast<std::size_t>(builds));
    return std::vector<protocol::ServerMsg>{protocol::ServerMsg{d}};
  };
  const auto t0 = DirectoryCache::Clock::time_point{} + std::chrono::hours(1);
  struct Ask {
    std::chrono::milliseconds at;
    int builds;
  };
  // The interval runs from the latest build, not from the first ask: the build at exactly
  // kDirectoryInterval also serves the ask 5 ms later, and the ask at 1 ms lies before that build.
  for (const Ask a : {Ask{0ms, 1}, Ask{10ms, 1}, Ask{kDirectoryInterval - 1ms, 1}, Ask{kDirectoryInterval, 2},
                      Ask{kDirectoryInterval + 5ms, 2}, Ask{1ms, 3} /* a clock that went back builds afresh */}) {
    const auto& frames = cache.frames(t0 + a.at, build);
    EXPECT_EQ(builds, a.builds) << a.at.count() << " ms";
    ASSERT_EQ(frames.size(), 1u);
    const auto m = protocol::decode_server_message(std::span(*frames[0]).subspan(4));
    ASSERT_TRUE(m.ok());
    EXPECT_EQ(std::get<protocol::ServerMsg::PlayerDirectory>(m->value).rows.size(), static_cast<std::size_t>(a.builds))
        << "the frames of the latest build";
  }
}

}  // namespace
}  // namespace quarn::server
