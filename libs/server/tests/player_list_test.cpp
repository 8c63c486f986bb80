// The player list through real connections while a crowd of spectators joins:
// the players keep their connections and get about one list a second.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "loopback_client.hpp"
#include "quarn/protocol/framing.hpp"
#include "quarn/server/outbox.hpp"

namespace quarn::server {
namespace {

using protocol::ClientMsg;
using protocol::ServerMsg;
using testing::ClientRuntime;
using testing::LoopbackClient;

constexpr std::size_t kPlayers = 4;
constexpr std::size_t kSpectators = 120;

TEST(PlayerListRamp, SpectatorsJoiningBesidePlayersCloseNoPlayerAndCostThemCoalescedLists) {
  ServerConfig cfg;
  cfg.max_players = 16;
  auto server = testing::start_loopback_server(cfg);
  ClientRuntime rt;
  std::vector<std::unique_ptr<LoopbackClient>> players, spectators;
  for (std::size_t i = 0; i < kPlayers; ++i) {
    players.push_back(std::make_unique<LoopbackClient>(rt, server));
    ASSERT_TRUE(players.back()->hello({.name = fmt::format("P{}", i)}).ok());
  }
  std::vector<std::vector<ServerMsg>> seen(kPlayers);
  for (std::size_t i = 0; i < kPlayers; ++i) testing::sync(*players[i], seen[i]);
  for (auto& s : seen) s.clear();

  // The ramp: spectators one after another, as fast as the server admits them.
  for (std::size_t i = 0; i < kSpectators; ++i) {
    spectators.push_back(std::make_unique<LoopbackClient>(rt, server));
    ASSERT_TRUE(spectators.back()->hello({.name = fmt::format("S{}", i), .spectator = true}).ok());
  }
  for (std::size_t i = 0; i < kPlayers; ++i) {
    // Lists keep coming until one shows the whole crowd.
    ASSERT_TRUE(testing::read_until(*players[i], seen[i], [](const ServerMsg& m) {
      const auto* l = testing::as<ServerMsg::PlayerList>(m);
      return l && l->players.size() == kPlayers + kSpectators;
    })) << "player " << i << " never saw the whole crowd listed";
  }

  std::uint64_t list_bytes = 0, other_bytes = 0, lists = 0, final_list = 0;
  for (const auto& m : seen[0]) {
    const auto size = protocol::encode_server_frame(m)->size();
    if (testing::as<ServerMsg::PlayerList>(m)) {
      list_bytes += size;
      ++lists;
      final_list = size;
    } else {
      other_bytes += size;
    }
  }
  {
    WorldGuard w(*server.world());
    for (const auto& p : players) EXPECT_TRUE(w->clients.contains(p->keys.public_key())) << "no player was closed";
    EXPECT_EQ(w->clients.size(), kPlayers + kSpectators);
  }
  for (std::size_t i = 0; i < kPlayers; ++i) {
    const auto n = std::count_if(seen[i].begin(), seen[i].end(),
                                 [](const ServerMsg& m) { return testing::as<ServerMsg::PlayerList>(m) != nullptr; });
    // The once-a-period rule is tested on a hand-driven clock; here the joins
    // must come out coalesced, far fewer lists than joins.
    EXPECT_LT(n, static_cast<std::ptrdiff_t>(kSpectators / 4)) << "coalesced lists, not one per join";
  }
  // One list per join, as before the coalescing, would have cost a player
  // the sum of every list size of the ramp.
  const std::uint64_t row = final_list / (kPlayers + kSpectators);
  std::uint64_t per_join = 0;
  for (std::size_t k = kPlayers + 1; k <= kPlayers + kSpectators; ++k) per_join += k * row;
  std::printf("ramp of %zu spectators beside %zu players: a player received %llu list bytes in %llu lists "
              "(one list per join: about %llu bytes) and %llu bytes of other messages\n",
              kSpectators, kPlayers,
              static_cast<unsigned long long>(list_bytes), static_cast<unsigned long long>(lists),
              static_cast<unsigned long long>(per_join), static_cast<unsigned long long>(other_bytes));
  EXPECT_LT(list_bytes, per_join);
}

}  // namespace
}  // namespace quarn::server
