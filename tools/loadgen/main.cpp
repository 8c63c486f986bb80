// quarn-loadgen: honest clients for measuring a server on this machine.
//   build/tools/loadgen/quarn-loadgen --server 127.0.0.1:4433 --players 61 --spectators 200 --seconds 120
// Players join, found their capital in the territory the server gives them
// and then order chopping, moves, houses and fields, with a chat line now and
// then and a view report every half second; spectators report views. At the
// end it prints, per kind, who the server closed and why, the bytes each
// client received and the players' ping round trips.
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string_view>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "load_client.hpp"
#include "options.hpp"
#include "summary.hpp"

namespace {

using namespace quarn::tools::loadgen;
using Clock = std::chrono::steady_clock;

// Each client sends from an address of its own in 127.0.0.0/8, so that the
// server's limits per address (new keys, handshakes) meet one client each,
// as they would from players' own machines. The second byte differs between
// runs of the tool, so a second load beside a first has addresses of its own.
asio::ip::address local_for(const LoadOptions& o, std::uint32_t i) {
  if (o.server.address().is_v6()) return asio::ip::address_v6::loopback();
  const std::uint32_t n = i + 1;
  const std::uint32_t second = 16 + static_cast<std::uint32_t>(::getpid()) % 200;
  return asio::ip::address_v4((127u << 24) | (second << 16) | ((n / 250) << 8) | (n % 250 + 1));
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  auto parsed = parse_options(args);
  if (!parsed) {
    std::fprintf(stderr, "[loadgen] %s\n", parsed.error().what().c_str());
    return 2;
  }
  const LoadOptions o = *parsed;
  const std::uint32_t total = o.players + o.spectators;
  std::vector<std::shared_ptr<ClientOutcome>> outcomes;
  for (std::uint32_t i = 0; i < total; ++i) outcomes.push_back(std::make_shared<ClientOutcome>());

  asio::io_context io;
  std::atomic<std::uint32_t> launched{0}, finished{0};
  const auto start = Clock::now();
  const auto end = start + std::chrono::seconds(o.seconds);
  // Joins start at the ramp's rate, players first.
  auto launch = [&]() -> asio::awaitable<void> {
    asio::steady_timer timer(io);
    for (std::uint32_t i = 0; i < total && Clock::now() < end; ++i) {
      const std::chrono::duration<double> due(i / o.ramp_per_sec);
      timer.expires_at(start + std::chrono::duration_cast<Clock::duration>(due));
      co_await timer.async_wait(asio::use_awaitable);
      ClientPlan plan;
      plan.kind = i < o.players ? ClientKind::Player : ClientKind::Spectator;
      plan.index = i;
      plan.server = o.server;
      plan.local = local_for(o, i);
      plan.end = end;
      plan.calm = o.calm;
      ++launched;
      asio::co_spawn(io, run_client(io, plan, outcomes[i]), [&finished](std::exception_ptr) { ++finished; });
    }
  };
  asio::co_spawn(io, launch(), [](std::exception_ptr) {});
  const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 2u, 8u);
  std::vector<std::thread> pool;
  auto work = asio::make_work_guard(io);
  for (unsigned t = 0; t < threads; ++t) pool.emplace_back([&io] { io.run(); });
  std::fprintf(stderr, "[loadgen] %u giocatori%s e %u spettatori verso %s per %u s\n", o.players,
               o.calm ? " calmi" : "", o.spectators, o.server.address().to_string().c_str(), o.seconds);
  // Clients leave by themselves at the end; a few seconds more for the last
  // ones to say so, then whatever still waits is dropped.
  const auto give_up = end + std::chrono::seconds(10);
  while (Clock::now() < give_up && !(Clock::now() >= end && finished.load() == launched.load())) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  work.reset();
  io.stop();
  for (auto& t : pool) t.join();

  std::vector<ClientOutcome> players, spectators;
  for (std::uint32_t i = 0; i < total; ++i) (i < o.players ? players : spectators).push_back(*outcomes[i]);
  std::printf("%s", summarize("giocatori", ClientKind::Player, players).c_str());
  std::printf("%s", summarize("spettatori", ClientKind::Spectator, spectators).c_str());
  return 0;
}
