/*
 * Tests background work and the channel that carries values between threads. A task is spawned on
 * a pool, waited for through its handle, and its result taken once with poll. Dropping the handle
 * cancels work still in the queue, and an exception in a task becomes a failed state and a log
 * line. The channel tests cover order, and what each end sees when the other is gone.
 */
#include "quarn/engine/task_pool.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include <chrono>
#include <thread>

#include "quarn/core/log.hpp"
#include "quarn/engine/channel.hpp"
#include "size_classes.hpp"
#include "test_app.hpp"
#include "wait_until.hpp"

namespace quarn::engine {
namespace {

// A task ends; false (with the hang guard's failure) when it never does.
template <typename T>
bool finishes(const Task<T>& task) {
  // Waits with a time limit, so a lost task gives a failed test. Callers wrap the result in
  // ASSERT_TRUE to stop before polling an unfinished task.
  const bool done = quarn::testing::wait_until([&] { return task.is_finished(); });
  if (!done) ADD_FAILURE() << "hung: the task never finished";
  return done;
}

// Keeps the handle alive between frames; a dropped handle would cancel the task.
struct Pending {
  Task<int> task;
};
struct Results {
  std::vector<int> values;
};

TEST(Tasks, ResultsArePolledBackBySystemsWithoutBlocking) {
  App app;
  testing::make_headless(app);
  app.add_plugins(TaskPoolPlugin{2, 1});
  app.init_resource<Results>();
  app.add_systems(Startup, [](Commands cmd, Res<ComputeTaskPool> pool) {
    cmd.insert_resource(Pending{pool->spawn([] { return 6 * 7; })});
  });
  app.add_systems(Update, [](ResMut<Pending> p, ResMut<Results> r) {
    // poll gives nothing until the task is done and hands the value over once, so the system can
    // run every frame and still store a single 42.
    if (auto v = p->task.poll()) r->values.push_back(*v);
  });
  ASSERT_TRUE(testing::update_until(app, [&] { return !app.world().resource<Results>().values.empty(); }));
  EXPECT_EQ(app.world().resource<Results>().values, std::vector<int>{42});
}

TEST(Tasks, DroppingAHandleCancelsWorkNotYetStarted) {
  // A single worker makes the order certain: while the blocker holds it, the tasks spawned later
  // can only wait in the queue.
  TaskPool pool("test-pool", 1);
  std::atomic<bool> release{false};
  std::atomic<int> ran{0};
  auto blocker = pool.spawn([&] {
    EXPECT_TRUE(quarn::testing::wait_until([&] { return release.load(); })) << "hung: the blocker was never released";
  });
  {
    auto dropped = pool.spawn([&] { ++ran; });
  }
  // Queued after the dropped task, so once this one has finished the worker has already passed the
  // dropped one, and ran can be checked.
  auto watcher = pool.spawn([&](const CancelToken& t) { return t.cancelled(); });
  release = true;
  ASSERT_TRUE(finishes(watcher));
  EXPECT_EQ(ran.load(), 0);
  // The watcher's handle is still held, so its token was not cancelled.
  EXPECT_EQ(watcher.poll(), std::optional<bool>(false));
  EXPECT_EQ(watcher.poll(), std::nullopt);  // taken once

  auto thrower = pool.spawn([]() -> int { throw std::runtime_error("x"); });
  ASSERT_TRUE(finishes(thrower));
  EXPECT_TRUE(thrower.failed());
  EXPECT_EQ(thrower.poll(), std::nullopt);
}

TEST(Tasks, AFailingTaskLogsItsExceptionText) {
  auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(16);
  auto logger = core::log("engine::tasks");
  logger->sinks().push_back(sink);
  {
    // The pool lives in its own scope, which closes before the sink is removed and its lines are
    // read.
    TaskPool pool("test-pool", 1);
    auto failing = pool.spawn([]() -> int { throw std::runtime_error("disco pieno"); });
    // An int carries no what() text, so this takes the path for unknown exceptions.
    auto odd = pool.spawn([] { throw 42; });
    ASSERT_TRUE(finishes(failing) && finishes(odd));
    EXPECT_TRUE(failing.failed());
  }
  logger->sinks().pop_back();
  const auto lines = sink->last_formatted();
  auto logged = [&](std::string_view text) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
      // Pool name and message must be on the same line, so that a log tells which pool the failure
      // came from.
      return l.find("test-pool") != std::string::npos && l.find(text) != std::string::npos;
    });
  };
  EXPECT_TRUE(logged("disco pieno"));
  EXPECT_TRUE(logged("eccezione sconosciuta"));
}

TEST(Tasks, RunCallablesOfEverySizeClassIntact) {
  TaskPool pool("test-pool", 2);
  testing::for_each_size_class([&]<std::size_t N, std::size_t A>() {
    SCOPED_TRACE(::testing::Message() << N << " bytes aligned to " << A);
    std::vector<Task<bool>> tasks;
    for (std::uint8_t seed = 0; seed < 20; ++seed) {
      // The closure holds the blob by value, so its size follows N and A; the task checks the
      // bytes it finds on the worker thread.
      tasks.push_back(pool.spawn([blob = testing::Blob<N, A>::filled(seed), seed] { return blob.holds(seed); }));
    }
    for (auto& t : tasks) {
      ASSERT_TRUE(finishes(t));
      EXPECT_EQ(t.poll(), std::optional<bool>(true));
    }
  });
}

TEST(Channel, ValuesArriveInOrderAndSendingToADroppedReceiverFails) {
  auto [tx, rx] = channel<int>();
  std::thread t([tx = tx] { for (int i = 0; i < 100; ++i) tx.send(i); });
  // Joining first means all 100 values are queued before drain is called.
  t.join();
  auto all = rx.drain();
  ASSERT_EQ(all.size(), 100u);
  EXPECT_TRUE(std::is_sorted(all.begin(), all.end()));
  { auto gone = std::move(rx); }
  EXPECT_FALSE(tx.send(1));
}

TEST(Channel, DisconnectedOnceEverySenderIsGoneAndNothingIsLeft) {
  auto [tx, rx] = channel<int>();
  EXPECT_FALSE(rx.disconnected());
  {
    auto copy = tx;
    // After the move the outer tx no longer counts as a sender; copy and moved keep the channel
    // open until this block ends.
    auto moved = std::move(tx);
    std::thread t([c = copy] { c.send(7); });  // the thread's copy ends with it
    t.join();
    EXPECT_FALSE(rx.disconnected());
  }
  // A value sent before the last sender went is still received first.
  EXPECT_FALSE(rx.disconnected());
  EXPECT_EQ(rx.try_recv(), std::optional<int>(7));
  // Both conditions now hold: no sender is left and the one queued value has been taken.
  EXPECT_TRUE(rx.disconnected());
}

}  // namespace
}  // namespace quarn::engine
