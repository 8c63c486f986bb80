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

TEST(PlayerListRamp, SpectatorsJoiningBesidePlayersCloseNoPlayerAndCostThemAListASecond) {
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
  const auto began = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < kSpectators; ++i) {
    spectators.push_back(std::make_unique<LoopbackClient>(rt, server));
    ASSERT_TRUE(spectators.back()->hello({.name = fmt::format("S{}", i), .spectator = true}).ok());
  }
  for (std::size_t i = 0; i < kPlayers; ++i) {
    // The last list shows the whole crowd; until then, lists keep coming.
    const auto complete = [&] {
      for (auto it = seen[i].rbegin(); it != seen[i].rend(); ++it) {
        if (const auto* l = testing::as<ServerMsg::PlayerList>(*it)) return l->players.size() == kPlayers + kSpectators;
      }
      return false;
    };
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(120);  // hang guard only
    while (!complete() && std::chrono::steady_clock::now() < guard) {
      testing::sync(*players[i], seen[i]);
      if (!complete()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(complete()) << "player " << i;
  }
  const auto ramp = std::chrono::steady_clock::now() - began;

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
    EXPECT_LE(n, ramp / kPlayerListPeriod + 2) << "about one list a second, not one per join";
  }
  // One list per join, as before the coalescing, would have cost a player
  // the sum of every list size of the ramp.
  const std::uint64_t row = final_list / (kPlayers + kSpectators);
  std::uint64_t per_join = 0;
  for (std::size_t k = kPlayers + 1; k <= kPlayers + kSpectators; ++k) per_join += k * row;
  std::printf("ramp of %zu spectators beside %zu players in %.1f s: a player received %llu list bytes in %llu lists "
              "(one list per join: about %llu bytes) and %llu bytes of other messages\n",
              kSpectators, kPlayers, std::chrono::duration<double>(ramp).count(),
              static_cast<unsigned long long>(list_bytes), static_cast<unsigned long long>(lists),
              static_cast<unsigned long long>(per_join), static_cast<unsigned long long>(other_bytes));
  EXPECT_LT(list_bytes, per_join);
}

}  // namespace
}  // namespace quarn::server
