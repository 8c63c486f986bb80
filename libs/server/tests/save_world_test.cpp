// When and where the world is saved: the files are encoded under the world
// lock and written after it is released, one save at a time, and what could
// not be written is marked for the next save.

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "../../core/tests/test_dir.hpp"
#include "log_capture.hpp"
#include "loopback_client.hpp"
#include "quarn/core/file_io.hpp"
#include "quarn/server/buildings.hpp"
#include "quarn/server/persistence.hpp"
#include "quarn/server/server.hpp"
#include "quarn/server/settlements.hpp"
#include "quarn/server/world_geometry.hpp"
#include "server_context.hpp"

namespace quarn::server {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::LogCapture;

// The server's writer, stopped at its first file until the test lets it go.
struct HeldWriter {
  std::promise<void> reached;
  std::promise<void> released;
  std::shared_future<void> go = released.get_future().share();
  std::atomic<bool> first{true};

  SaveFileWriter writer() {
    return [this](const fs::path& path, std::span<const std::uint8_t> bytes) {
      if (first.exchange(false)) {
        reached.set_value();
        go.wait();
      }
      return write_save_file(path, bytes);
    };
  }
};

// A server's context around a world of two settlements, everything marked.
struct Saving {
  core::TestDir dir;
  ServerContext ctx;
  std::uint64_t first = 0, second = 0;

  Saving() {
    ctx.world = std::make_shared<SharedWorld>(ServerConfig{});
    fill_default_hooks(ctx.hooks, ctx.fatal);
    WorldGuard w(*ctx.world);
    first = settle(*w, unit(Vec3d(0.3, 0.2, 1.0)));
    second = settle(*w, unit(Vec3d(0.2, 0.3, 1.0)));
    mark_everything_for_saving(*w);
  }
  static std::uint64_t settle(WorldState& w, const Vec3d& at) {
    NewBuilding b;
    b.owner = PlayerId{1};
    b.kind = protocol::BuildingKind::TownHall;
    b.position = at;
    b.complete = true;
    const std::uint64_t id = insert_building(w, std::move(b)).id;
    found_settlement(w, id);
    attach_building_to_settlement(w, id);
    w.settlements.at(id).population = 7;
    return id;
  }
  core::Status save(SaveRequest request = SaveRequest::Requested) { return save_world(ctx, dir.path(), request); }
  std::uint32_t saved_population(std::uint64_t id) const {
    const fs::path file = settlement_save_path(dir.path(), id);
    return save::read_settlement_file(core::read_file(file).value(), file).value().population;
  }
};

bool marked(const WorldState& w) {
  return w.world_dirty || w.overlays_dirty || w.travellers_dirty || !w.dirty_settlements.empty();
}

TEST(SavingTheWorld, TheWorldGoesOnWhileTheFilesAreWrittenAndWhatChangesMeanwhileWaits) {
  Saving s;
  HeldWriter held;
  s.ctx.hooks.write_save_file = held.writer();
  LogCapture log;
  core::Status saved = core::Error("not run");
  std::thread saver([&] { saved = s.save(); });
  held.reached.get_future().wait();

  // The files are taken: the lock is free and a change now is the next save's.
  auto change = std::async(std::launch::async, [&] {
    WorldGuard w(*s.ctx.world);
    EXPECT_FALSE(marked(*w)) << "the marks of what is being written are cleared";
    w->settlements.at(s.second).population = 42;
    w->dirty_settlements.insert(s.second);
  });
  EXPECT_EQ(change.wait_for(60s), std::future_status::ready) << "the world lock is held while files are written";
  const core::Status periodic = s.save(SaveRequest::Periodic);
  EXPECT_FALSE(periodic.ok()) << "one save at a time";
  EXPECT_EQ(log.count({"info salvataggio periodico saltato: il precedente sta ancora scrivendo"}), 1u);

  held.released.set_value();
  saver.join();
  change.get();
  ASSERT_TRUE(saved.ok()) << saved.error().what();
  EXPECT_EQ(s.saved_population(s.second), 7u) << "the files show the moment they were taken";
  EXPECT_TRUE(fs::exists(s.dir.path() / "world.qsave"));
  EXPECT_TRUE(fs::exists(s.dir.path() / "roster.json"));
  EXPECT_EQ(WorldGuard(*s.ctx.world)->dirty_settlements, (std::set<std::uint64_t>{s.second}));

  ASSERT_TRUE(s.save().ok());
  EXPECT_EQ(s.saved_population(s.second), 42u);
  EXPECT_FALSE(marked(*WorldGuard(*s.ctx.world)));
}

TEST(SavingTheWorld, AFailedWriteIsLoggedAndWhatItLeftIsWrittenByTheNextSave) {
  Saving s;
  // Settlement files go in id order: the first is written, the second fails
  // and the travellers' files after it are not reached.
  std::set<fs::path> failing{settlement_save_path(s.dir.path(), s.second)};
  s.ctx.hooks.write_save_file = [&](const fs::path& path, std::span<const std::uint8_t> bytes) {
    return failing.contains(path) ? core::Status(core::Error("disco pieno")) : write_save_file(path, bytes);
  };
  LogCapture log;
  const core::Status failed = s.save();
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().what(), "disco pieno");
  EXPECT_EQ(log.count({"warning salvataggio mondo fallito: disco pieno"}), 1u);
  EXPECT_TRUE(fs::exists(s.dir.path() / "roster.json")) << "the roster is written all the same";
  EXPECT_TRUE(fs::exists(settlement_save_path(s.dir.path(), s.first)));
  EXPECT_FALSE(fs::exists(settlement_save_path(s.dir.path(), s.second)));
  {
    WorldGuard w(*s.ctx.world);
    EXPECT_FALSE(w->world_dirty || w->overlays_dirty) << "written before the failure";
    EXPECT_EQ(w->dirty_settlements, (std::set<std::uint64_t>{s.second}));
    EXPECT_TRUE(w->travellers_dirty);
  }

  failing.clear();
  ASSERT_TRUE(s.save().ok());
  EXPECT_EQ(s.saved_population(s.second), 7u);
  EXPECT_TRUE(fs::exists(traveler_save_path(s.dir.path(), 5)));
  EXPECT_FALSE(marked(*WorldGuard(*s.ctx.world)));
}

TEST(SavingTheWorld, TheWorldTickGoesOnWhileAPeriodicSaveWrites) {
  core::TestDir dir;
  LogCapture log;
  HeldWriter held;
  std::atomic<int> steps{0};
  StartOptions opts;
  opts.workers = 2;
  opts.hooks.sim_step = [&](auto&&...) {  // a save is due at every tick
    ++steps;
    return true;
  };
  opts.hooks.write_save_file = held.writer();
  auto server = start_server({}, testing::loopback0(), dir.path(), testing::without_navigation(std::move(opts)));
  ASSERT_TRUE(server.ok());
  held.reached.get_future().wait();

  // Each tick also takes the world lock for its step's mean time.
  const int writing_since = steps;
  for (int k = 0; k < 3000 && steps < writing_since + 2; ++k) std::this_thread::sleep_for(10ms);
  EXPECT_GE(steps, writing_since + 2) << "the ticks wait for the save";
  EXPECT_GE(log.wait_for({"salvataggio periodico saltato"}), 1u) << "the saves due meanwhile are skipped";
  held.released.set_value();
}

}  // namespace
}  // namespace quarn::server
