// A big world saved and loaded: 1000 settlements of 100 villagers each (every
// villager with a job and a pending wake-up) and 500k felled trees.
//  - the full save (every file marked), whole: on the temporary folder's disk,
//    where every file is synced before its rename, against the same save on a
//    memory file system (the encoding and the writes, without the disk);
//  - the part of it that holds the world lock (`take_save`: the marked files
//    encoded, their marks cleared), which is the stall a save causes: the
//    files are written after the lock is released;
//  - the periodic save after one settlement changed, whole and under the lock;
//  - the load at start (decode and rebuild) of the full save.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

#include "../../core/tests/test_dir.hpp"
#include "quarn/core/file_io.hpp"
#include "quarn/protocol/geometry.hpp"
#include "quarn/server/buildings.hpp"
#include "quarn/server/persistence.hpp"
#include "quarn/server/settlements.hpp"
#include "quarn/server/unit_orders.hpp"
#include "quarn/server/world_geometry.hpp"

namespace quarn::server {
namespace {

namespace fs = std::filesystem;
using protocol::BuildingKind;
using protocol::Resource;

constexpr int kSettlements = 1000;
constexpr int kUnitsEach = 100;
constexpr int kFelledTrees = 500'000;

WorldState& big_world() {
  static WorldState w = [] {
    WorldState world{ServerConfig{}};
    world.game_time = 86400.0 * 200;
    world.game_started = true;
    for (int s = 0; s < kSettlements; ++s) {
      const PlayerId owner{static_cast<std::uint8_t>(s % 250), static_cast<std::uint8_t>(s / 250)};
      world.player_names[owner] = fmt::format("Giocatore {}", s % 250);
      const double lat = -1.2 + 2.4 * (s / 40) / 25.0, lon = 6.2831853 * (s % 40) / 40.0;
      const Vec3d at(std::cos(lat) * std::cos(lon), std::sin(lat), std::cos(lat) * std::sin(lon));
      NewBuilding hall;
      hall.owner = owner;
      hall.kind = BuildingKind::TownHall;
      hall.position = at;
      hall.complete = true;
      const std::uint64_t id = insert_building(world, hall).id;
      world.buildings.at(id).contents = {{Resource::Wood, 500}, {Resource::Stone, 200}, {Resource::Wheat, 80}};
      found_settlement(world, id);
      attach_building_to_settlement(world, id);
      for (int k = 0; k < 4; ++k) {
        NewBuilding b;
        b.owner = owner;
        b.kind = k == 0 ? BuildingKind::Warehouse : BuildingKind::House;
        b.position = point_at_heading(unit(at), k, 40.0);
        b.complete = true;
        attach_building_to_settlement(world, insert_building(world, b).id);
      }
      Settlement& st = world.settlements.at(id);
      st.population = kUnitsEach;
      st.live = true;
      st.resource_workers = {{static_cast<std::uint8_t>(Resource::Wood), 40}, {static_cast<std::uint8_t>(Resource::Clay), 10}};
      for (int u = 0; u < kUnitsEach; ++u) {
        const Vec3d from = point_at_heading(unit(at), u, 20.0), to = point_at_heading(unit(at), u + 1.0, 60.0);
        const auto unit_id =
            spawn_unit(world, owner, protocol::UnitKind::Villager, protocol::Route{{from, to}, world.game_time, 1.2}).id;
        world.unit_homes[unit_id] = id;
        auto ordered = order_unit(world, unit_id, owner, protocol::UnitOrder::Chop{}, world.game_time);
        if (ordered) world.units.at(unit_id) = *ordered;
        world.units.at(unit_id).carried = {{Resource::Wood, 10}};
        schedule_unit_wakeup(world, unit_id, world.game_time + u);
      }
    }
    for (int t = 0; t < kFelledTrees; ++t) {
      const std::uint64_t tree = (static_cast<std::uint64_t>(t % 6) << 48) | (static_cast<std::uint64_t>(t) << 10) | 7;
      world.felled_trees[tree] = t % 10 == 0 ? std::numeric_limits<double>::infinity() : world.game_time - t;
    }
    for (std::uint64_t v = 1; v <= 20'000; ++v) world.vein_remaining[v] = static_cast<std::uint32_t>(v % 500);
    return world;
  }();
  return w;
}

std::uint64_t bytes_in(const fs::path& dir) {
  std::uint64_t n = 0;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.is_regular_file()) n += e.file_size();
  }
  return n;
}

// A folder on the disk of the temporary folder, or on /dev/shm.
fs::path save_folder(bool memory, const char* name) {
  const fs::path base = memory && fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
  const fs::path dir = base / fmt::format("quarn-save-bench-{}-{}", ::getpid(), name);
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

void BM_FullSave(benchmark::State& state) {
  WorldState& w = big_world();
  const bool memory = state.range(0) != 0;
  const fs::path dir = save_folder(memory, memory ? "full-shm" : "full-disk");
  for (auto _ : state) {
    mark_everything_for_saving(w);
    if (!write_save(w, dir).ok()) state.SkipWithError("save failed");
  }
  state.counters["MB"] = static_cast<double>(bytes_in(dir)) / 1e6;
  state.counters["files"] = static_cast<double>(std::count_if(fs::recursive_directory_iterator(dir), {},
                                                               [](const fs::directory_entry& e) { return e.is_regular_file(); }));
  fs::remove_all(dir);
}
BENCHMARK(BM_FullSave)->Arg(0)->Arg(1)->ArgNames({"memory"})->Unit(benchmark::kMillisecond)->Iterations(3);

// Baselines for the full save on disk, the same batch taken in each iteration:
//  - a C writer: per file open, write, fsync, close, rename; one fsync of each
//    folder after the last file;
//  - the server's writer syncing the folder after every rename (as it did).
bool c_write_batch(const SaveBatch& batch) {
  std::vector<std::string> folders;
  for (const SaveFile& f : batch.files) {
    const std::string path = f.path.string();
    const std::string folder = f.path.parent_path().string();
    if (std::find(folders.begin(), folders.end(), folder) == folders.end()) {
      ::mkdir(folder.c_str(), 0755);
      folders.push_back(folder);
    }
    if (!f.bytes) {
      ::unlink(path.c_str());
      continue;
    }
    const std::string tmp = path + ".tmp";
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    std::size_t done = 0;
    while (done < f.bytes->size()) {
      const ssize_t n = ::write(fd, f.bytes->data() + done, f.bytes->size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    const bool ok = done == f.bytes->size() && ::fsync(fd) == 0;
    if (::close(fd) != 0 || !ok || ::rename(tmp.c_str(), path.c_str()) != 0) return false;
  }
  for (const std::string& folder : folders) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0) return false;
    ::close(fd);
  }
  return true;
}

void BM_FullSaveCWriter(benchmark::State& state) {
  WorldState& w = big_world();
  const fs::path dir = save_folder(false, "full-c");
  for (auto _ : state) {
    mark_everything_for_saving(w);
    if (!c_write_batch(take_save(w, dir))) state.SkipWithError("save failed");
  }
  fs::remove_all(dir);
}
BENCHMARK(BM_FullSaveCWriter)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_FullSaveFolderSyncEach(benchmark::State& state) {
  WorldState& w = big_world();
  const fs::path dir = save_folder(false, "full-each");
  const SaveFileWriter each = [](const fs::path& path, std::span<const std::uint8_t> bytes) {
    return core::write_file_atomic(path, bytes, 0644, core::FolderSync::Now);
  };
  for (auto _ : state) {
    mark_everything_for_saving(w);
    if (!write_save(w, dir, each).ok()) state.SkipWithError("save failed");
  }
  fs::remove_all(dir);
}
BENCHMARK(BM_FullSaveFolderSyncEach)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_OneSettlementSave(benchmark::State& state) {
  WorldState& w = big_world();
  const bool memory = state.range(0) != 0;
  const fs::path dir = save_folder(memory, memory ? "one-shm" : "one-disk");
  mark_everything_for_saving(w);
  if (!write_save(w, dir).ok()) state.SkipWithError("save failed");
  const std::uint64_t id = w.settlements.begin()->first;
  for (auto _ : state) {
    w.dirty_settlements.insert(id);
    if (!write_save(w, dir).ok()) state.SkipWithError("save failed");
  }
  fs::remove_all(dir);
}
BENCHMARK(BM_OneSettlementSave)->Arg(0)->Arg(1)->ArgNames({"memory"})->Unit(benchmark::kMillisecond)->Iterations(20);

// The world lock's share of a save: the full save (range 1) or one settlement.
void BM_SaveLockHeld(benchmark::State& state) {
  WorldState& w = big_world();
  const bool full = state.range(0) != 0;
  const fs::path dir = save_folder(true, "taken");
  const std::uint64_t one = w.settlements.begin()->first;
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    if (full) {
      mark_everything_for_saving(w);
    } else {
      w.dirty_settlements.insert(one);
    }
    state.ResumeTiming();
    SaveBatch batch = take_save(w, dir);
    state.PauseTiming();
    if (!batch.encoded.ok()) state.SkipWithError("encoding failed");
    bytes = 0;
    for (const auto& f : batch.files) bytes += f.bytes ? f.bytes->size() : 0;
    batch = {};  // freed after the lock is released
    state.ResumeTiming();
  }
  state.counters["MB"] = static_cast<double>(bytes) / 1e6;
  fs::remove_all(dir);
}
BENCHMARK(BM_SaveLockHeld)->Arg(1)->Arg(0)->ArgNames({"full"})->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_FullLoad(benchmark::State& state) {
  WorldState& w = big_world();
  const fs::path dir = save_folder(false, "load");
  mark_everything_for_saving(w);
  if (!write_save(w, dir).ok()) state.SkipWithError("save failed");
  std::optional<WorldState> loaded;
  for (auto _ : state) {
    state.PauseTiming();
    loaded.emplace(ServerConfig{});  // the previous world's teardown is not the load's
    state.ResumeTiming();
    if (!load_save(*loaded, dir).ok()) state.SkipWithError("load failed");
  }
  state.counters["units"] = static_cast<double>(loaded ? loaded->units.size() : 0);
  fs::remove_all(dir);
}
BENCHMARK(BM_FullLoad)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace quarn::server

BENCHMARK_MAIN();
