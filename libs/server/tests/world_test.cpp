/*
 * Exercises the server from its parts up to whole running instances: client queues, the world
 * lock, pure functions over a WorldState, then servers started on loopback with port 0. The lock
 * tests pin down that WorldGuard excludes others and poisons the world when an exception unwinds
 * through a held guard. The server tests replace steps and file work through StartOptions::hooks,
 * whose lambdas write to locals of the test, so those locals are declared before the server and
 * outlive it. A server saves and stops when its handle goes, so many checks sit after an inner
 * scope that ends it.
 */
#include <atomic>
#include <chrono>
#include <fstream>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include "quarn/core/file_io.hpp"
#include "quarn/server/client_queue.hpp"
#include "quarn/server/join.hpp"
#include "quarn/server/outbox.hpp"
#include "quarn/server/runtime.hpp"
#include "quarn/server/balance.hpp"
#include "quarn/server/save_format.hpp"
#include "quarn/server/server.hpp"
#include "quarn/server/world_state.hpp"
#include "../../core/tests/test_dir.hpp"
#include "../../core/tests/wait_until.hpp"
#include "log_capture.hpp"
#include "loopback_client.hpp"
#include "test_inbox.hpp"

namespace quarn::server {
namespace {

// Builds an immutable shared frame of n zero bytes. The queue tests look at sizes alone, so the
// length also serves as a frame's identity where order is checked.
Frame frame_of(std::size_t n) { return std::make_shared<const std::vector<std::uint8_t>>(n, 0); }

TEST(ClientQueue, MarksClosingAtTheMessageCapOnce) {
  auto q = new_client_queue();
  // One-byte frames keep the byte total tiny, so the message cap is what is reached here. The cap
  // itself is inclusive: filling the queue to exactly kMaxPendingMessages leaves it open.
  for (std::uint64_t i = 0; i < kMaxPendingMessages; ++i) send_frame(q.sender, frame_of(1));
  EXPECT_FALSE(q.sender.closing()) << "8192 waiting is still allowed";
  EXPECT_EQ(q.sender.pending(), kMaxPendingMessages);
  // The frame past the cap marks the queue closing and is not queued, which is why the pending
  // count stays at the cap instead of rising by one.
  send_frame(q.sender, frame_of(1));
  EXPECT_TRUE(q.sender.closing());
  EXPECT_EQ(q.sender.pending(), kMaxPendingMessages);
}

TEST(ClientQueue, MarksClosingWhenPendingBytesPassTheCap) {
  auto q = new_client_queue();
  // 8 MiB, or 8388608 bytes. The loop sends cap / chunk of them, and the single byte afterwards
  // goes over only because the byte cap is a whole multiple of this chunk; a cap that is not would
  // need a different chunk here.
  const std::size_t chunk = 8u << 20;
  for (std::uint64_t i = 0; i < kMaxPendingBytes / chunk; ++i) send_frame(q.sender, frame_of(chunk));
  EXPECT_FALSE(q.sender.closing());
  send_frame(q.sender, frame_of(1));
  EXPECT_TRUE(q.sender.closing());
  EXPECT_LE(q.sender.pending_bytes(), kMaxPendingBytes);
}

TEST(ClientQueue, KeepsOrderAndEndsWhenTheLastSenderGoes) {
  asio::io_context io;
  auto q = new_client_queue();
  std::vector<std::size_t> got;
  auto strand = asio::make_strand(io);
  // The coroutine is spawned from outside the context, so it does not start until io.run(). The
  // five frames and the sender's end are therefore already queued when it first asks for one.
  auto fut = asio::co_spawn(
      strand,
      [&]() -> asio::awaitable<void> {
        while (auto f = co_await q.receiver.next()) got.push_back((*f)->size());
      },
      asio::use_future);
  for (std::size_t i = 1; i <= 5; ++i) send_frame(q.sender, frame_of(i));
  { auto drop = std::move(q.sender); }
  // The sender was moved into a scope that has closed, so after the fifth frame next() gives an
  // empty result and the loop ends. Frames queued before the sender went are still delivered.
  io.run();
  // Rethrows here anything the coroutine threw, which would otherwise stay hidden in the future.
  fut.get();
  EXPECT_EQ(got, (std::vector<std::size_t>{1, 2, 3, 4, 5}));
}

TEST(WorldLock, FailureWhileHoldingItPoisonsEveryLaterUse) {
  SharedWorld world{ServerConfig{}};
  // The exception leaves the block while w holds the lock, so the guard's destructor runs during
  // unwinding and marks the world poisoned: game_time was already changed and the step did not
  // finish.
  EXPECT_THROW(
      {
        WorldGuard w(world);
        w->game_time = 1.0;
        throw std::runtime_error("step failed");
      },
      std::runtime_error);
  EXPECT_TRUE(world.poisoned());
  // Taking the lock of a poisoned world throws instead of handing out a half-changed state.
  EXPECT_THROW(WorldGuard again(world), FatalError);
}

// Holders that take it in quick turns, as the jobs step's workers do: the
// waiters that spin and those that sleep never hold it at the same time, nor
// do they with threads marked to go first (the ticks) among them.
TEST(WorldLock, ThreadsThatTakeItInQuickTurnsNeverHoldItTogether) {
  // The first pass has ordinary threads alone; the second marks threads 0 and 1, so both kinds of
  // waiter compete for the same lock.
  for (const int marked : {0, 2}) {
    SCOPED_TRACE(marked);
    SharedWorld world{ServerConfig{}};
    constexpr int kThreads = 8, kTurns = 20000;
    // inside counts the threads between taking and leaving the lock. fetch_add returns the value
    // before the addition, so anything but 0 means another holder was in there at the same moment.
    std::atomic<int> inside{0}, overlaps{0};
    // The guard is a temporary and lets go at the semicolon; a named one would still hold the lock
    // when the threads start and are joined.
    const double start = WorldGuard(world)->game_time;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        // The optional lets a thread decide at run time whether to be marked. Once set, the mark
        // lasts through all its turns, until the lambda returns.
        std::optional<SharedWorld::Priority> first;
        if (t < marked) first.emplace(world);
        for (int k = 0; k < kTurns; ++k) {
          WorldGuard w(world);
          if (inside.fetch_add(1) != 0) overlaps.fetch_add(1);
          // A plain double, guarded by the lock alone: two overlapping additions could lose one.
          // The total must come to 8 * 20000 = 160000 above the start.
          w->game_time += 1.0;
          inside.fetch_sub(1);
        }
      });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_EQ(WorldGuard(world)->game_time - start, static_cast<double>(kThreads) * kTurns);
  }
}

// Ordinary waiters that came first, spinning or asleep, let a marked thread
// (a tick's step) have the lock before them.
TEST(WorldLock, AMarkedThreadTakesItBeforeTheOrdinaryWaiters) {
  SharedWorld world{ServerConfig{}};
  std::vector<int> order;  // written under the lock
  std::atomic<int> started{0};
  std::vector<std::thread> threads;
  {
    // Keeps the lock taken while the waiters gather, so that the order in which they enter is
    // decided when this scope ends and not by which thread started first.
    WorldGuard held(world);
    for (int t = 1; t <= 8; ++t) {
      // t is captured by value because the loop goes on changing it while the threads run.
      threads.emplace_back([&, t] {
        ++started;
        WorldGuard w(world);
        order.push_back(t);
      });
    }
    // started rises just before a thread asks for the lock, so this shows that the eight ordinary
    // threads are running and come ahead of the marked one.
    ASSERT_TRUE(quarn::testing::wait_until([&] { return started.load() == 8; }));
    threads.emplace_back([&] {
      const SharedWorld::Priority first(world);
      WorldGuard w(world);
      order.push_back(0);
    });
    // The lock is released only after the marked thread is counted as waiting; released earlier,
    // an ordinary thread could take it fairly with no marked waiter to give way to.
    ASSERT_TRUE(quarn::testing::wait_until([&] { return world.urgent_waiters() == 1; }));
  }
  for (auto& t : threads) t.join();
  // Eight ordinary threads and the marked one. The joins above make it sound to read order without
  // the lock.
  ASSERT_EQ(order.size(), 9u);
  EXPECT_EQ(order.front(), 0) << "the marked thread first";
}

// A marked thread's turn: between its holds an ordinary waiter sleeps rather
// than take the lock, while a thread working for it (a Member) gets in; the
// waiter enters once the turn ends. With the turn's limit run out, it enters
// between the marked thread's holds.
TEST(WorldLock, AnOrdinaryWaiterStaysOutOfAMarkedThreadsTurnUntilItEndsOrRunsOut) {
  {
    SharedWorld world{ServerConfig{}};
    // An hour is far longer than the test, so in this half the turn ends through turn.reset() and
    // not through its limit.
    world.set_turn_limit(std::chrono::hours(1));
    const double start = WorldGuard(world)->game_time;
    std::atomic<bool> entered{false};
    // Built in place on this thread, which becomes the marked one; the optional allows the turn to
    // be ended before the scope does.
    std::optional<SharedWorld::Priority> turn(std::in_place, world);
    std::thread ordinary([&] {
      const WorldGuard w(world);
      entered = true;
    });
    // The lock is free at this point, so a sleeper counted here is kept out by the turn itself.
    // Without the wait, the ordinary thread might not have tried yet and the checks below would
    // prove nothing.
    ASSERT_TRUE(quarn::testing::wait_until([&] { return world.turn_sleepers() == 1; }));
    for (int k = 0; k < 200; ++k) {
      WorldGuard w(world);
      EXPECT_FALSE(entered.load()) << "the ordinary waiter took the lock inside the turn";
      w->game_time += 1.0;
    }
    std::thread member([&] {
      // Marks this thread as working for the one whose turn it is. Without it, member would wait
      // like ordinary, and the join below would wait for a turn that ends only later on this
      // thread.
      const SharedWorld::Member ours(world);
      WorldGuard(world)->game_time += 1.0;
    });
    member.join();
    EXPECT_FALSE(entered.load());
    // 200 additions from the loop and one from the member.
    EXPECT_EQ(WorldGuard(world)->game_time - start, 201.0) << "the member went in within the turn";
    // Must come before the join: ordinary gets the lock once the turn is over.
    turn.reset();
    ordinary.join();
    EXPECT_TRUE(entered.load());
  }
  {
    SharedWorld world{ServerConfig{}};
    // With a limit of zero the turn has run out as soon as it begins, though the Priority object
    // lives to the end of the block.
    world.set_turn_limit(std::chrono::nanoseconds(0));
    const SharedWorld::Priority turn(world);
    std::atomic<bool> entered{false};
    std::thread ordinary([&] {
      (void)WorldGuard(world);
      entered = true;
    });
    // The marked thread takes the lock in turns; the waiter gets in between.
    EXPECT_TRUE(quarn::testing::wait_until([&] {
      (void)WorldGuard(world);
      // The guard above is a temporary, so each poll takes the lock and frees it again before
      // reading entered, which leaves gaps for the waiter.
      return entered.load();
    }));
    ordinary.join();
  }
}

TEST(WorldLock, ATryThatFindsTheLockTakenHoldsNothingAndPoisonsNothing) {
  SharedWorld world{ServerConfig{}};
  {
    WorldGuard held(world);
    // The try is made on a second thread because this one holds the lock. The guard it gets owns
    // nothing, so the exception that unwinds through it leaves the world unpoisoned.
    std::thread other([&] {
      EXPECT_THROW(
          {
            WorldGuard tried(world, std::try_to_lock);
            EXPECT_FALSE(tried.owns_lock());
            throw std::runtime_error("gave up");
          },
          std::runtime_error);
    });
    other.join();
  }
  EXPECT_FALSE(world.poisoned()) << "a failure without the lock leaves the value alone";
  {
    WorldGuard tried(world, std::try_to_lock);
    ASSERT_TRUE(tried.owns_lock()) << "a free lock is taken";
    tried->game_time = 2.0;
  }
  EXPECT_EQ(WorldGuard(world)->game_time, 2.0);
  // The same kind of throw as on the other thread, but here the try succeeded, so the guard owns
  // the lock and poisons the world.
  EXPECT_THROW(
      {
        WorldGuard tried(world, std::try_to_lock);
        throw std::runtime_error("step failed");
      },
      std::runtime_error);
  EXPECT_TRUE(world.poisoned());
  // On a poisoned world even a try throws; it does not come back as a guard without the lock.
  EXPECT_THROW(WorldGuard again(world, std::try_to_lock), FatalError);
}

TEST(WorldState, ClockStartsAtTheConfiguredDayAndMonth) {
  // Days and months count from 1 and a month has 30 days: (7 - 1) * 30 + (15 - 1) = 194 days,
  // times 86400 seconds = 16761600.
  EXPECT_EQ(start_game_time(15, 7), 16761600.0);
  // Values out of range are clamped: 0/0 counts as day 1 of month 1, and 31/13 as day 30 of month
  // 12.
  EXPECT_EQ(start_game_time(0, 0), 0.0);
  EXPECT_EQ(start_game_time(31, 13), start_game_time(30, 12));
  // The worker count stays between 2 and 8 whatever the input, 0 included.
  EXPECT_EQ(worker_thread_count(1), 2u);
  EXPECT_EQ(worker_thread_count(64), 8u);
  EXPECT_EQ(worker_thread_count(0), 2u);
}

TEST(PlayerList, SortsNamesByteByByte) {
  WorldState w{ServerConfig{}};
  // The ids run in another order than the sorted names, so a list left in id order would fail. By
  // byte value, capitals come before small letters: A is 65, Z is 90, a is 97, which puts anna
  // last.
  for (auto [b, name] : {std::pair{1, "anna"}, {2, "Zed"}, {3, "Bea"}, {4, "Anna"}}) {
    ConnectedClient c;
    c.name = name;
    w.clients[PlayerId{static_cast<std::uint8_t>(b)}] = c;
  }
  std::vector<std::string> names;
  for (const auto& row : online_player_list(w).players) names.push_back(row.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Anna", "Bea", "Zed", "anna"}));
}

// A burst of joins and leaves: each client is sent the latest list at most
// once a period, the newcomer at once, and the last list always arrives.
TEST(PlayerList, EachClientGetsTheLatestListAtMostOncePerPeriod) {
  WorldState w{ServerConfig{}};
  // Time is passed into the calls as a value, so the test covers several seconds of traffic
  // without sleeping.
  const auto t0 = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  std::vector<std::unique_ptr<testing::TestClient>> clients;
  std::vector<std::vector<std::pair<std::chrono::steady_clock::time_point, std::size_t>>> got;
  // Empties each client's inbox and notes the list's length with the time given. It runs after
  // each step, so the noted time is the time of sending.
  const auto read = [&](std::chrono::steady_clock::time_point now) {
    for (std::size_t i = 0; i < clients.size(); ++i) {
      for (const auto& list : clients[i]->drain_of<protocol::ServerMsg::PlayerList>()) got[i].emplace_back(now, list.players.size());
    }
  };
  // 40 joins, one every 100 ms, with a flush every 250 ms as the server runs it.
  for (int step = 0; step < 40; ++step) {
    // The joins fall at 0, 100, ... 3900 ms.
    const auto now = t0 + step * std::chrono::milliseconds(100);
    clients.push_back(std::make_unique<testing::TestClient>());
    got.emplace_back();
    auto& me = clients.back()->join(w, PlayerId{static_cast<std::uint8_t>(step + 1)});
    // A join changes the list for everybody: the flag leaves the others to a later flush, while
    // the direct send serves the newcomer without waiting for one.
    w.player_list_dirty = true;
    send_player_list_now(w, me, now);
    if (step % 5 == 2) flush_player_list(w, now);  // 2.5 flushes a second
    read(now);
  }
  // Flushes from 4.0 s to 5.75 s, after the last join at 3.9 s. Clients that got a list shortly
  // before become due again in this stretch and receive the one with all 40 names.
  for (int k = 0; k < 8; ++k) {
    const auto now = t0 + std::chrono::seconds(4) + k * std::chrono::milliseconds(250);
    flush_player_list(w, now);
    read(now);
  }
  for (std::size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_FALSE(got[i].empty());
    // Client i joins when i others are in, so its first list has i + 1 rows.
    EXPECT_EQ(got[i].front().second, i + 1) << "the newcomer's list at once, itself in it";
    EXPECT_EQ(got[i].front().first, t0 + static_cast<int>(i) * std::chrono::milliseconds(100));
    EXPECT_EQ(got[i].back().second, 40u) << "the latest list reaches everybody";
    for (std::size_t k = 1; k < got[i].size(); ++k) EXPECT_GE(got[i][k].first - got[i][k - 1].first, kPlayerListPeriod);
  }
  // The first client is watched from 0 s to 5.75 s, which has room for six lists a second apart,
  // against 40 joins.
  EXPECT_LE(got[0].size(), 6u) << "about one list a second, not one per join";
  // Nothing changed: nothing more is sent.
  flush_player_list(w, t0 + std::chrono::seconds(9));
  // At 9 s the period has passed for everyone, so the silence comes from there being no change to
  // send and not from the rate limit.
  for (auto& c : clients) EXPECT_TRUE(c->drain().empty());
}

// One ready player is enough under the default config. The spectator has neither a home nor any
// loading progress set, and does not hold the start back.
TEST(GameStart, NeedsFoundedCapitalsAndFinishedLoadingOnce) {
  WorldState w{ServerConfig{}};
  ConnectedClient player;
  player.home = Vec3d(0, 1, 0);
  player.loading_percent = 99;
  ConnectedClient spectator;
  spectator.spectator = true;
  w.clients[PlayerId{1}] = player;
  w.clients[PlayerId{2}] = spectator;
  // The capital is founded, but loading stands at 99 percent, one short of done.
  EXPECT_FALSE(ready_to_start(w));
  w.clients[PlayerId{1}].loading_percent = 100;
  EXPECT_TRUE(ready_to_start(w));
  EXPECT_TRUE(w.game_started);
  // The call that answers true also sets game_started, and from then on the answer is false, so a
  // caller sees the start once.
  EXPECT_FALSE(ready_to_start(w));
  ServerConfig none_needed;
  // Zero turns this start off; it does not mean that no players are needed. The client copied in
  // below is the one that was ready in the other world.
  none_needed.players_to_start = 0;
  WorldState never{none_needed};
  never.clients[PlayerId{1}] = w.clients[PlayerId{1}];
  EXPECT_FALSE(ready_to_start(never));
}

TEST(ChatHistory, ShowsWhispersAndGuildLinesOnlyToThoseTheyWereFor) {
  WorldState w{ServerConfig{}};
  const PlayerId me{1}, friend_{2}, stranger{3};
  w.guild_of[me] = 10;
  w.guild_of[friend_] = 10;
  w.guild_of[stranger] = 11;
  // Puts a line straight into the stored history together with its recipient and guild, the two
  // values that decide who may see it.
  auto line = [&](protocol::ChatChannel ch, PlayerId from, std::optional<PlayerId> to, std::optional<std::uint64_t> g,
                  std::string text) {
    protocol::ChatLogLine l;
    l.channel = ch;
    l.from = from;
    l.text = std::move(text);
    w.chat.recent.push_back({l, to, g});
  };
  using C = protocol::ChatChannel;
  line(C::Global, stranger, std::nullopt, std::nullopt, "all");
  line(C::Whisper, stranger, friend_, std::nullopt, "not mine");
  line(C::Whisper, stranger, me, std::nullopt, "to me");
  line(C::Whisper, me, stranger, std::nullopt, "from me");
  line(C::Guild, friend_, std::nullopt, 10, "our guild");
  line(C::Guild, stranger, std::nullopt, 11, "their guild");
  std::vector<std::string> texts;
  for (const auto& l : chat_history_for(w, me)) texts.push_back(l.text);
  // A whisper shows to its sender and its recipient, a guild line to members of that guild, and
  // the stored order is kept.
  EXPECT_EQ(texts, (std::vector<std::string>{"all", "to me", "from me", "our guild"}));

  w.chat.recent.clear();
  // 70 lines are stored and the newest 60 come back, oldest first: 0 to 9 fall away, leaving 10 to
  // 69.
  for (int i = 0; i < 70; ++i) line(C::Global, stranger, std::nullopt, std::nullopt, std::to_string(i));
  auto last = chat_history_for(w, me);
  ASSERT_EQ(last.size(), 60u);
  EXPECT_EQ(last.front().text, "10");
  EXPECT_EQ(last.back().text, "69");
}

TEST(WorldTick, AdvancesTheClockAndReportsAFatalErrorWithoutEndingTheHost) {
  auto server = start_server({}, {asio::ip::make_address("127.0.0.1"), 0}, std::nullopt,
                             testing::without_navigation(StartOptions{.workers = 2}));
  ASSERT_TRUE(server.ok());
  double start;
  {
    // The guard has a scope of its own so that the ticks can take the lock again and move the
    // clock.
    WorldGuard w(*server->world());
    start = w->game_time;
  }
  // One second of real time is a minute of game time: 50 game seconds come, however loaded the machine.
  EXPECT_TRUE(quarn::testing::wait_until([&] {
    WorldGuard w(*server->world());
    return w->game_time > start + 50.0 && w->mean_step_ms > 0.0;
  }));
  // A task that fails while holding the lock poisons it; the ticks then end with a report.
  EXPECT_THROW(
      {
        WorldGuard w(*server->world());
        throw std::runtime_error("boom");
      },
      std::runtime_error);
  // The ticks meet the poisoned lock on a later step, on their own threads, so the report has to
  // be waited for.
  ASSERT_TRUE(quarn::testing::wait_until([&] { return !server->fatal_errors().empty(); }));
  const auto errors = server->fatal_errors();
  EXPECT_NE(errors.front().find("avvelenato"), std::string::npos);
}

}  // namespace
}  // namespace quarn::server

namespace quarn::server {
namespace {

TEST(BalanceSetup, OverridesSplitAtTheFirstEqualsAndFailWhole) {
  const auto before = balance_json_text();
  // The first entry is well formed and the second is not. One bad entry refuses the whole set, and
  // the balance text is compared to show that the good one was not applied either.
  auto bad = configure_balance(std::nullopt, {"work.chop_secs = 30", "no-equals-here"});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().what(), "--balance-set vuole «percorso=valore», non «no-equals-here»");
  EXPECT_EQ(balance_json_text(), before) << "nothing installed after a failed set-up";
  auto missing = configure_balance(std::filesystem::path("/nonexistent/taratura.json"), {});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().contexts().back(), "taratura: /nonexistent/taratura.json non leggibile");
  auto unknown = configure_balance(std::nullopt, {"nope.nothing=1"});
  ASSERT_FALSE(unknown.ok());
  // rfind with position 0 matches at the start only, so this checks the prefix and leaves the rest
  // of the message open.
  EXPECT_EQ(unknown.error().what().rfind("--balance-set nope.nothing=1: ", 0), 0u);
}

}  // namespace
}  // namespace quarn::server

namespace quarn::server {
namespace {

// Stands in for the persistence code and records which calls came, in what order and for which
// path. The hooks capture this, so the log must outlive any server given them and must not be
// moved meanwhile.
struct PersistenceLog {
  std::vector<std::string> calls;
  ServerHooks hooks() {
    ServerHooks h;
    h.load_save = [this](WorldState&, const std::filesystem::path& p) {
      // Names are recorded without the temporary directory in front, so the expected lists can be
      // fixed text.
      calls.push_back("load " + p.filename().string());
      return core::ok();
    };
    h.load_roster = [this](WorldState&, const std::filesystem::path& p) { calls.push_back("roster " + p.filename().string()); };
    h.open_chat_log = [this](WorldState&, const std::filesystem::path& p) {
      calls.push_back("chat " + p.parent_path().filename().string() + "/" + p.filename().string());
    };
    h.take_save = [this](WorldState&, const std::filesystem::path& p) {
      calls.push_back("take " + p.filename().string());
      // The batch is empty, so the write recorded in the expected lists below is the roster's
      // alone.
      return SaveBatch{};
    };
    h.write_save_file = [this](const std::filesystem::path& p, std::span<const std::uint8_t>) {
      calls.push_back("write " + p.parent_path().filename().string() + "/" + p.filename().string());
      return core::ok();
    };
    return h;
  }
};

// Starts a server and lets it go at once: the handle is destroyed on return, so log then holds the
// start-up calls followed by those of the last save.
void run_server(const std::optional<std::filesystem::path>& save, PersistenceLog& log) {
  StartOptions opts;
  opts.workers = 2;
  opts.hooks = log.hooks();
  opts = testing::without_navigation(std::move(opts));
  auto s = start_server({}, {asio::ip::make_address("127.0.0.1"), 0}, save, std::move(opts));
  ASSERT_TRUE(s.ok());
}

TEST(SaveDirectory, DecidesWhatIsReadAndWhereLaterFilesGo) {
  core::TestDir dir;
  const auto& root = dir.path();
  std::filesystem::create_directories(root / "fresh");
  std::filesystem::create_directories(root / "saved");
  { std::ofstream(root / "saved" / "world.qsave") << "x"; }
  { std::ofstream(root / "old.qsave") << "x"; }

  PersistenceLog none;
  run_server(std::nullopt, none);
  EXPECT_TRUE(none.calls.empty()) << "no save directory: nothing read or written";

  PersistenceLog fresh;
  run_server(root / "fresh", fresh);
  // The folder has no world.qsave, so no load is attempted; the roster and the chat log are still
  // opened there.
  EXPECT_EQ(fresh.calls, (std::vector<std::string>{"roster fresh", "chat fresh/chat", "take fresh", "write fresh/roster.json"}));

  PersistenceLog saved;
  run_server(root / "saved", saved);
  // The file's content does not matter, since the hook answers in place of the real loader; its
  // presence is what causes the load.
  EXPECT_EQ(saved.calls.front(), "load saved");

  PersistenceLog old;
  run_server(root / "old.qsave", old);
  // Given a single file, the server loads from it but puts later files in a folder beside it,
  // named after the file with .d added.
  EXPECT_EQ(old.calls, (std::vector<std::string>{"load old.qsave", "roster old.qsave.d", "chat old.qsave.d/chat",
                                                 "take old.qsave.d", "write old.qsave.d/roster.json"}));
}

}  // namespace
}  // namespace quarn::server

namespace quarn::server {
namespace {

using namespace std::chrono_literals;
using testing::LogCapture;

TEST(ServerStop, APoisonedWorldIsReportedAndNeverSavedNorEndsTheHost) {
  core::TestDir dir;
  PersistenceLog calls;
  // Declared outside the server's scope so that it also catches what is logged while the server
  // shuts down.
  LogCapture log;
  {
    StartOptions opts;
    opts.workers = 2;
    opts.hooks = calls.hooks();
    auto s = start_server({}, testing::loopback0(), dir.path(), testing::without_navigation(std::move(opts)));
    ASSERT_TRUE(s.ok());
    // The guard dies while the exception passes out of the try block, before the catch, so the
    // world is already poisoned when the exception is swallowed.
    try {
      WorldGuard w(*s->world());
      throw std::runtime_error("a step failed half-way");
    } catch (const std::runtime_error&) {
    }
    ASSERT_TRUE(s->world()->poisoned());
  }  // the host's exit path: must not throw
  EXPECT_EQ(std::count_if(calls.calls.begin(), calls.calls.end(),
                          [](const std::string& c) { return c.starts_with("take") || c.starts_with("write"); }),
            0);
  EXPECT_EQ(log.count({"error", "mondo non salvato"}), 1u);
  EXPECT_EQ(log.count({"error", "errore fatale in arresto: mondo avvelenato: non salvato"}), 1u);
}

TEST(ServerStop, AHandleGivenAnotherServerFirstStopsAndSavesItsOwn) {
  core::TestDir dir;
  PersistenceLog calls;
  StartOptions opts;
  opts.workers = 2;
  opts.hooks = calls.hooks();
  // opts is copied here and moved into the second start, so both servers write to the same log.
  auto first = start_server({}, testing::loopback0(), dir.path() / "first", testing::without_navigation(opts));
  ASSERT_TRUE(first.ok());
  ServerHandle handle = std::move(first).value();
  // Drops the first server's start-up calls, leaving what the assignment below causes.
  calls.calls.clear();
  auto second = start_server({}, testing::loopback0(), std::nullopt, testing::without_navigation(std::move(opts)));
  ASSERT_TRUE(second.ok());
  // Assigning over a running handle stops the server it held, last save included, before the new
  // one is in place.
  handle = std::move(second).value();
  EXPECT_EQ(calls.calls, (std::vector<std::string>{"take first", "write first/roster.json"}))
      << "the replaced server saved on its way out";
  EXPECT_FALSE(handle.save_dir().has_value()) << "the handle now runs the second server";
  ASSERT_TRUE(handle.world());
  handle = ServerHandle();  // a handle may also be emptied by assignment
  EXPECT_FALSE(handle.world());
}

TEST(ServerStart, AnUnreadableWorldFileRefusesTheStartAndMovesNothing) {
  core::TestDir dir;
  { std::ofstream(dir.path() / "world.qsave") << "x"; }
  StartOptions opts;
  opts.workers = 2;
  // No hooks are set, so the real loader reads the one-byte file and refuses it.
  auto s = start_server({}, testing::loopback0(), dir.path(), testing::without_navigation(std::move(opts)));
  ASSERT_FALSE(s.ok());
  EXPECT_NE(s.error().what().find("save illeggibile ("), std::string::npos) << s.error().what();
  EXPECT_NE(s.error().what().find("avvio rifiutato; per cominciare un mondo nuovo"), std::string::npos);
  EXPECT_EQ(core::read_text_file(dir.path() / "world.qsave").value_or(""), "x");
  // Counts the top level of the folder: the unreadable file must be the sole entry, with no folder
  // set aside and no roster written.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 1u) << "nothing moved, nothing written";
}

TEST(ServerStart, AskedForANewWorldAnUnreadableSaveIsSetAsideAndANewWorldSavedInItsPlace) {
  core::TestDir dir;
  { std::ofstream(dir.path() / "world.qsave") << "x"; }
  std::filesystem::create_directories(dir.path() / "settlements");
  { std::ofstream(dir.path() / "settlements" / "7.qsave") << "old"; }
  LogCapture log;
  {
    StartOptions opts;
    opts.workers = 2;
    opts.unreadable_save = UnreadableWorld::StartNew;
    auto s = start_server({}, testing::loopback0(), dir.path(), testing::without_navigation(std::move(opts)));
    ASSERT_TRUE(s.ok());
    // Declared after s and so destroyed before it: the lock is free again when the server's last
    // save needs it.
    WorldGuard w(*s->world());
    // Marks the world as changed, so the save at shutdown has a world to write.
    w->world_dirty = true;
  }
  EXPECT_EQ(log.count({"mondo ripristinato"}), 0u);
  EXPECT_EQ(log.count({"warning save illeggibile (", "intestazione non riconosciuta", "messo da parte in", "nuovo mondo"}),
            1u);
  std::vector<std::filesystem::path> aside;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    if (e.path().filename().string().starts_with("illeggibile-")) aside.push_back(e.path());
  }
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(core::read_text_file(aside[0] / "world.qsave").value_or(""), "x") << "kept as it was";
  EXPECT_EQ(core::read_text_file(aside[0] / "settlements" / "7.qsave").value_or(""), "old");
  // The settlements go aside along with the world file, so pieces of the old world do not end up
  // mixed with the new one.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "settlements" / "7.qsave"));
  const auto fresh = core::read_file(dir.path() / "world.qsave");
  ASSERT_TRUE(fresh.ok());
  EXPECT_TRUE(save::has_save_header(*fresh)) << "the new world saved in the directory";
}

TEST(ServerStop, AFailedLastSaveIsRetriedOnceAndReportedAsAFailure) {
  core::TestDir dir;
  int writes = 0;
  StartOptions opts;
  opts.workers = 2;
  // Fails each write and counts it, as a full disk would.
  opts.hooks.write_save_file = [&writes](const std::filesystem::path&, std::span<const std::uint8_t>) {
    ++writes;
    return core::Status(core::Error("No space left on device"));
  };
  LogCapture log;
  auto s = start_server({}, testing::loopback0(), dir.path(), testing::without_navigation(std::move(opts)));
  ASSERT_TRUE(s.ok());
  // The temporary guard frees the lock at the semicolon, before stop() needs it.
  WorldGuard(*s->world())->world_dirty = true;
  // Forgets writes made during start-up, so that the count below covers the stop.
  writes = 0;
  const auto st = s->stop();
  ASSERT_FALSE(st.ok()) << "a stop whose save failed is not a success";
  EXPECT_NE(st.error().what().find("No space left on device"), std::string::npos);
  // Two files times two attempts gives 4.
  EXPECT_GE(writes, 4) << "world and roster, tried twice";
  EXPECT_EQ(log.count({"warning ultimo salvataggio non riuscito: nuovo tentativo"}), 1u);
  EXPECT_EQ(log.count({"error ultimo salvataggio non riuscito: "}), 1u);
  // The failure is returned by the stop that met it; a second stop has nothing left to do and
  // succeeds.
  EXPECT_TRUE(s->stop().ok()) << "stopped once";
}

TEST(ServerStart, SaysOnceThatItsWorldIsReady) {
  LogCapture log;
  {
    auto s = testing::start_loopback_server();
    // The line may come after the start has returned, so it is waited for; the exact count is
    // taken once the server is gone and can log no more.
    EXPECT_TRUE(quarn::testing::wait_until([&] { return log.count({"info mondo pronto:"}) > 0; }));
  }
  EXPECT_EQ(log.count({"info mondo pronto:"}), 1u);
}

// One kind of step failure: raise throws it, and fatal selects whether it should land in the
// server's list of fatal errors or in the log as a warning.
struct TickFault {
  const char* label;
  std::function<void()> raise;
  bool fatal;
};

TEST(Ticks, StepFailuresAreLoggedOrReportedOnceAndTheTicksGoOn) {
  const std::vector<TickFault> faults = {
      {"fatal", [] { throw FatalError("invariante violata"); }, true},
      {"ordinary", [] { throw std::runtime_error("passo fallito"); }, false},
  };
  for (const auto& f : faults) {
    SCOPED_TRACE(f.label);
    std::atomic<int> steps{0};
    std::atomic<int> jobs{0};
    StartOptions opts;
    // The return type is spelled out to match the hook. The count goes up before the throw, so
    // failed steps are counted too.
    opts.hooks.sim_step = [&](const WorldHandle&, nav::NavContext&, double, std::uint64_t) -> bool {
      ++steps;
      f.raise();
      return false;
    };
    opts.hooks.jobs_step = [&](const WorldHandle&, nav::NavContext&) {
      ++jobs;
      f.raise();
    };
    LogCapture log;
    std::vector<std::string> errors;
    {
      auto s = testing::start_loopback_server({}, opts);
      EXPECT_TRUE(quarn::testing::wait_until([&] {
        // A fatal fault is waited for until both ticks have reported; an ordinary one until the
        // world tick has logged it twice, which shows that repeats are not held back.
        const bool reported = f.fatal ? s.fatal_errors().size() >= 2
                                      : log.count({"warning world_tick: passo non riuscito: passo fallito"}) >= 2;
        return steps.load() >= 2 && jobs.load() >= 5 && reported;
      }));
      errors = s.fatal_errors();
      // Either tick may fail first, so the reports are sorted before being compared.
      std::sort(errors.begin(), errors.end());
    }
    EXPECT_GE(steps.load(), 2) << "the world tick goes on";
    EXPECT_GE(jobs.load(), 5) << "the jobs tick goes on";
    if (f.fatal) {
      // The world step threw at least 2 times and the jobs step at least 5, yet there are exactly
      // two entries: a repeated fatal fault is not added again.
      EXPECT_EQ(errors, (std::vector<std::string>{"jobs_tick: invariante violata", "world_tick: invariante violata"}))
          << "each task's fault once";
    } else {
      EXPECT_TRUE(errors.empty());
      EXPECT_GE(log.count({"warning world_tick: passo non riuscito: passo fallito"}), 2u);
    }
  }
}

TEST(Ticks, StepsGoOnWhileEveryBlockingThreadWaits) {
  // A thousand clients' messages can fill the blocking pool's queue; the
  // ticks' steps run on threads of their own, never behind them.
  std::atomic<int> steps{0};
  std::atomic<int> jobs{0};
  StartOptions opts;
  opts.hooks.sim_step = [&](const WorldHandle&, nav::NavContext&, double, std::uint64_t) -> bool {
    ++steps;
    return false;
  };
  opts.hooks.jobs_step = [&](const WorldHandle&, nav::NavContext&) { ++jobs; };
  auto s = testing::start_loopback_server({}, opts);
  std::atomic<bool> release{false};
  std::atomic<int> waiting{0};
  constexpr int kBusy = 64;  // more than the pool's threads: the rest queue
  for (int k = 0; k < kBusy; ++k) {
    asio::post(s.runtime().blocking_pool(), [&] {
      ++waiting;
      (void)quarn::testing::wait_until([&] { return release.load(); });
      --waiting;
    });
  }
  // Makes sure a blocking thread is really occupied before the baselines are read.
  ASSERT_TRUE(quarn::testing::wait_until([&] { return waiting.load() > 0; }));
  const int steps_before = steps.load();
  const int jobs_before = jobs.load();
  // Measured from the baselines, so steps taken before the pool was filled do not count.
  EXPECT_TRUE(quarn::testing::wait_until([&] { return steps.load() >= steps_before + 2 && jobs.load() >= jobs_before + 5; }))
      << "steps " << steps.load() - steps_before << ", jobs ticks " << jobs.load() - jobs_before;
  release = true;
  EXPECT_TRUE(quarn::testing::wait_until([&] { return waiting.load() == 0; }));
}

TEST(LoadStatus, AFatalFailureOfThePushIsReported) {
  {
    StartOptions failing = testing::without_navigation();
    // The body does nothing but throw, so the array type the hook must return has to be written
    // out.
    failing.hooks.prep_status = [](const WorldHandle&, const nav::NavContext&) -> std::array<protocol::PrepStage, 4> {
      throw FatalError("navigazione illeggibile");
    };
    failing.workers = 2;
    auto broken = start_server({}, testing::loopback0(), std::nullopt, std::move(failing));
    ASSERT_TRUE(broken.ok());
    testing::ClientRuntime rt;
    testing::LoopbackClient c(rt, *broken);
    // A client that has said hello is what makes the server push its loading status and so reach
    // the failing hook.
    ASSERT_TRUE(c.hello().ok());
    EXPECT_TRUE(quarn::testing::wait_until([&] {
      const auto errors = broken->fatal_errors();
      // Looks for the entry anywhere in the list, since other faults may be reported beside it;
      // the text is the push's own prefix followed by the thrown message.
      return std::find(errors.begin(), errors.end(), "stato di caricamento: navigazione illeggibile") != errors.end();
    }));
  }
}

}  // namespace
}  // namespace quarn::server
