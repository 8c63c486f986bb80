// Writing the save directory file by file as the marks say, and reading it
// back into a world equal to the one saved.

#include "quarn/server/persistence.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <limits>

#include "../../core/tests/test_dir.hpp"
#include "../../core/tests/wait_until.hpp"
#include "log_capture.hpp"
#include "quarn/core/file_io.hpp"
#include "quarn/protocol/geometry.hpp"
#include "quarn/server/buildings.hpp"
#include "quarn/server/identity.hpp"
#include "quarn/server/settlements.hpp"
#include "quarn/server/unit_orders.hpp"
#include "quarn/server/world_geometry.hpp"
#include "quarn/server/world_queries.hpp"

namespace quarn::server {
namespace {

namespace fs = std::filesystem;
using protocol::BuildingKind;
using testing::LogCapture;
using protocol::Resource;
using protocol::UnitKind;
// Used both as a stored value that must survive a save and as a wake time that a load must
// replace.
constexpr double kInf = std::numeric_limits<double>::infinity();

// Anna owns the settlement; Bea has only a wall and a scout far from it.
const PlayerId kAnna{1}, kBea{2};
const Vec3d kHall = unit(Vec3d(0.3, 0.2, 1.0));

// The heading is fixed, so growing distances from one point lie along one line.
Vec3d beside(const Vec3d& p, double units) { return point_at_heading(p, 0.7, units); }

// Puts a finished building into the world and ties it to a settlement. It must be inserted first,
// because the two settlement steps know it only by its id.
std::uint64_t building(WorldState& w, const PlayerId& owner, BuildingKind kind, const Vec3d& at) {
  NewBuilding b;
  b.owner = owner;
  b.kind = kind;
  b.position = at;
  b.complete = true;
  b.capital = kind == BuildingKind::TownHall;
  const std::uint64_t id = insert_building(w, std::move(b)).id;
  found_settlement(w, id);
  attach_building_to_settlement(w, id);
  return id;
}

// A world with something in every table the save keeps.
struct SampleWorld {
  WorldState w{ServerConfig{}};
  // Ids the tests use to find these things again in the world or in the files.
  std::uint64_t hall = 0, house = 0, wall = 0, villager = 0, traveller = 0;

  SampleWorld() {
    static const std::string verifier = make_password_verifier("segreto").value();  // slow by design: once
    w.config.password = verifier;
    w.config.max_players = 12;
    w.game_time = 86400.0 * 40;
    w.clock_rate = 30.0;
    w.config.time_rate = 30.0;
    w.game_started = true;
    w.player_names[kAnna] = "Anna";
    w.player_names[kBea] = "Bea";
    w.territories[kAnna] = Territory{kHall, 700.0};
    w.homes[kAnna] = kHall;
    // The hall comes first: it founds the settlement the house then joins, and it gets id 1, which
    // a later test relies on for its file name.
    hall = building(w, kAnna, BuildingKind::TownHall, kHall);
    house = building(w, kAnna, BuildingKind::House, beside(kHall, 40));
    wall = building(w, kBea, BuildingKind::WallSegment, beside(kHall, 2000));
    Settlement& s = w.settlements.at(hall);
    // The figures from here on are set by hand and need not agree with a running game. They only
    // have to come back unchanged.
    s.vein_workers = {{7, 2}};
    s.building_workers = {{house, 1}};
    s.resource_workers = {{static_cast<std::uint8_t>(Resource::Wood), 3}, {static_cast<std::uint8_t>(Resource::Clay), 1}};
    s.delivery_rates = {{static_cast<std::uint8_t>(Resource::Wood), 0.004}};
    s.population = 9;
    s.housing = 10;
    s.famine_days = 1;
    s.morale = 0.8f;
    s.live = true;
    w.buildings.at(hall).contents = {{Resource::Wood, 50}, {Resource::Stone, 5}};
    villager = spawn_unit(w, kAnna, UnitKind::Villager, protocol::single_point_path(kHall)).id;
    // The home decides where a unit is stored: the villager goes into the hall's settlement file,
    // while the scout below has no home and goes into a traveller file.
    w.unit_homes[villager] = hall;
    traveller = spawn_unit(w, kBea, UnitKind::Scout,
                           protocol::Route{{beside(kHall, 2000), beside(kHall, 2300)}, w.game_time - 5, 1.0})
                    .id;
    // order_unit returns the changed unit, which has to be put back into the table by hand.
    auto v = order_unit(w, villager, kAnna, protocol::UnitOrder::Chop{4242}, w.game_time);
    w.units.at(villager) = *v;
    w.unit_jobs.at(villager).claim = 4242;
    // A claim is kept twice, in the unit's job and in this table, and both must name the same
    // pair.
    w.claims[4242] = villager;
    schedule_unit_wakeup(w, villager, w.game_time + 90);
    w.unit_jobs[traveller].order = protocol::UnitOrder::Mine{7};
    schedule_unit_wakeup(w, traveller, w.game_time + 30);
    // Vein 8 is down to 0. It has to stay in the table, since a missing entry would not compare
    // equal to an empty one.
    w.vein_remaining = {{7, 80}, {8, 0}};
    // One finite and one infinite time, so that both kinds go through the file.
    w.felled_trees = {{(1ull << 48) | (5ull << 24) | 6, w.game_time - 100}, {(2ull << 48) | 9, kInf}};
    // This index is derived from the table just assigned, so it has to be rebuilt after a direct
    // change.
    rebuild_felled_tree_index(w);
    // Membership is held in the guild and again by player, and the next id must lie above the 3
    // used here.
    w.guilds[3] = Guild{3, "Lega", kAnna, {kAnna, kBea}, {}};
    w.guild_of[kAnna] = 3;
    w.guild_of[kBea] = 3;
    w.next_guild_id = 4;
    // Writing straight into the tables sets no mark, and a save passes over what is not marked, so
    // this has to come last.
    mark_everything_for_saving(w);
  }
};

// Copies a map into a list ordered by key, so that two hash maps with the same entries compare
// equal whatever their iteration order.
template <typename Map>
auto sorted(const Map& m) {
  std::vector<std::pair<typename Map::key_type, typename Map::mapped_type>> out(m.begin(), m.end());
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return out;
}

// Every table a load fills or rebuilds, compared.
void expect_same_world(const WorldState& a, const WorldState& b) {
  // The first group is plain state read back from the files. The tables by owner, the buckets and
  // the felled tree cells further down are lookups that have to agree with it.
  EXPECT_EQ(a.config.password, b.config.password);
  EXPECT_EQ(a.config.max_players, b.config.max_players);
  EXPECT_EQ(a.clock_rate, b.clock_rate);
  EXPECT_EQ(a.game_time, b.game_time);
  EXPECT_EQ(a.game_started, b.game_started);
  EXPECT_EQ(sorted(a.player_names), sorted(b.player_names));
  EXPECT_EQ(sorted(a.homes), sorted(b.homes));
  EXPECT_EQ(a.territories.size(), b.territories.size());
  EXPECT_EQ(sorted(a.buildings), sorted(b.buildings));
  EXPECT_EQ(sorted(a.building_settlement), sorted(b.building_settlement));
  EXPECT_EQ(sorted(a.units), sorted(b.units));
  EXPECT_EQ(sorted(a.unit_homes), sorted(b.unit_homes));
  EXPECT_EQ(sorted(a.unit_jobs), sorted(b.unit_jobs));
  EXPECT_EQ(sorted(a.claims), sorted(b.claims));
  EXPECT_EQ(sorted(a.settlements), sorted(b.settlements));
  EXPECT_EQ(sorted(a.guilds), sorted(b.guilds));
  EXPECT_EQ(sorted(a.guild_of), sorted(b.guild_of));
  EXPECT_EQ(sorted(a.vein_remaining), sorted(b.vein_remaining));
  EXPECT_EQ(sorted(a.felled_trees), sorted(b.felled_trees));
  EXPECT_EQ(a.felled_tree_cells.size(), b.felled_tree_cells.size());
  // Compares one time for each unit, not the raw schedule.
  EXPECT_EQ(sorted(earliest_wakeups(a)), sorted(earliest_wakeups(b)));
  // The counters matter as much as the tables: one that came back too low would hand out an id
  // already in use.
  EXPECT_EQ(a.next_unit_id, b.next_unit_id);
  EXPECT_EQ(a.next_building_id, b.next_building_id);
  EXPECT_EQ(a.next_guild_id, b.next_guild_id);
  // at() throws if the loaded world lacks an owner, which also fails the test.
  for (const auto& [owner, ids] : a.buildings_by_owner) EXPECT_EQ(b.buildings_by_owner.at(owner), ids);
  EXPECT_EQ(a.town_halls_by_owner, b.town_halls_by_owner);
  for (const auto& [owner, ids] : a.units_by_owner) EXPECT_EQ(b.units_by_owner.at(owner), ids);
  for (std::size_t k = 0; k < kViewBuckets; ++k) {
    // These are copies, sorted because the order inside a bucket may depend on the order of
    // insertion, which a load need not repeat.
    auto x = a.building_buckets[k], y = b.building_buckets[k];
    std::sort(x.begin(), x.end());
    std::sort(y.begin(), y.end());
    EXPECT_EQ(x, y) << "bucket " << k;
  }
}

// Takes a snapshot of a directory as relative names with their bytes. It is sorted because
// directory iteration has no fixed order, and the names are relative so that two directories can
// be compared.
std::vector<std::pair<std::string, std::vector<std::uint8_t>>> files_of(const fs::path& dir) {
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.is_regular_file()) out.emplace_back(fs::relative(e.path(), dir).string(), core::read_file(e.path()).value());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// True while a save still has something to write: the world file, the overlays, the travellers or
// at least one settlement.
bool marked(const WorldState& w) {
  return w.world_dirty || w.overlays_dirty || w.travellers_dirty || !w.dirty_settlements.empty();
}

TEST(SaveDirectory, ALoadedSaveIsTheWorldThatWasSavedAndWritesTheSameFiles) {
  core::TestDir dir;
  SampleWorld sample;
  ASSERT_TRUE(write_save(sample.w, dir.path()).ok());
  EXPECT_FALSE(marked(sample.w));
  EXPECT_TRUE(fs::exists(settlement_save_path(dir.path(), sample.hall)));
  // There is a file for each of the six faces, also where nobody is travelling.
  for (int face = 0; face < 6; ++face) EXPECT_TRUE(fs::exists(traveler_save_path(dir.path(), face)));

  WorldState loaded{ServerConfig{}};
  ASSERT_TRUE(load_save(loaded, dir.path()).ok());
  EXPECT_FALSE(marked(loaded)) << "nothing counts as changed right after a load";
  expect_same_world(sample.w, loaded);

  core::TestDir again;
  // A load leaves nothing marked, so without this the second save would write no files at all.
  mark_everything_for_saving(loaded);
  ASSERT_TRUE(write_save(loaded, again.path()).ok());
  // Byte equality also shows that the files do not depend on the iteration order of the hash maps,
  // which may differ between the two worlds.
  EXPECT_EQ(files_of(dir.path()), files_of(again.path())) << "equal worlds give equal files";
}

TEST(SaveDirectory, OnlyMarkedFilesAreWritten) {
  core::TestDir dir;
  SampleWorld sample;
  WorldState& w = sample.w;
  ASSERT_TRUE(write_save(w, dir.path()).ok());
  const auto before = files_of(dir.path());
  ASSERT_TRUE(write_save(w, dir.path()).ok());
  EXPECT_EQ(files_of(dir.path()), before) << "nothing marked: nothing touched";

  w.settlements.at(sample.hall).population = 10;
  w.player_names[kBea] = "Beatrice";  // changed, but the world file is not marked
  w.dirty_settlements.insert(sample.hall);
  // This id has neither a settlement nor a file, and the save must still succeed.
  w.dirty_settlements.insert(999);  // never written: passed over
  ASSERT_TRUE(write_save(w, dir.path()).ok());
  const auto after = files_of(dir.path());
  for (std::size_t k = 0; k < after.size(); ++k) {
    // Both lists are sorted and hold the same names, so index k is the same file in each. The
    // check works both ways: the marked settlement must differ and every other file, the world
    // file with its old name for Bea included, must be unchanged.
    const bool settlement = after[k].first == fs::path("settlements") / fmt::format("{}.qsave", sample.hall);
    EXPECT_EQ(after[k] == before[k], !settlement) << after[k].first;
  }

  // No mark is set by hand here, so remove_settlement has to leave the one that makes the next
  // save delete the file.
  remove_settlement(w, sample.hall);
  ASSERT_TRUE(write_save(w, dir.path()).ok());
  EXPECT_FALSE(fs::exists(settlement_save_path(dir.path(), sample.hall))) << "a removed settlement's file goes";
}

TEST(SaveDirectory, AFailedWriteKeepsWhatWasNotWrittenMarked) {
  core::TestDir dir;
  SampleWorld sample;
  WorldState& w = sample.w;
  std::vector<std::uint64_t> halls;
  // Each of these halls founds a settlement of its own, which makes five files with the sample's.
  for (int k = 0; k < 4; ++k) halls.push_back(building(w, kAnna, BuildingKind::TownHall, beside(kHall, 3000.0 + 500 * k)));
  mark_everything_for_saving(w);
  // The third of five marked settlement files cannot be replaced.
  fs::create_directories(settlement_save_path(dir.path(), halls[1]) / "blocked");
  LogCapture log;
  // A save writes the world, the overlays, the settlements by rising id and then the travellers,
  // and stops at the first failure. Each mark is cleared only once its file is written.
  EXPECT_FALSE(write_save(w, dir.path()).ok());
  EXPECT_FALSE(w.world_dirty) << "written before the failure";
  EXPECT_TRUE(fs::exists(settlement_save_path(dir.path(), sample.hall)));
  EXPECT_TRUE(fs::exists(settlement_save_path(dir.path(), halls[0])));
  // halls[1] failed and the two after it were not tried, so all three stay marked. The sample's
  // hall and halls[0] are done.
  EXPECT_EQ(w.dirty_settlements, (std::set<std::uint64_t>{halls[1], halls[2], halls[3]}));
  EXPECT_TRUE(w.travellers_dirty);

  // Frees the settlement's path, so that in the next save only the overlays can fail.
  fs::remove_all(settlement_save_path(dir.path(), halls[1]));
  // The first save did write the overlays, so the file has to go before a directory can take its
  // name.
  fs::remove(dir.path() / "overlays.qsave");
  fs::create_directories(dir.path() / "overlays.qsave" / "blocked");
  w.world_dirty = true;
  w.overlays_dirty = true;
  EXPECT_FALSE(write_save(w, dir.path()).ok());
  EXPECT_FALSE(w.world_dirty);
  EXPECT_TRUE(w.overlays_dirty);
  EXPECT_EQ(w.dirty_settlements.size(), 3u) << "the later files wait for the next save";
  fs::remove_all(dir.path() / "overlays.qsave");
  ASSERT_TRUE(write_save(w, dir.path()).ok());
  EXPECT_FALSE(marked(w));
  // Files are written under a temporary name and then moved into place. The two failed saves must
  // not have left such a file behind either.
  for (const auto& e : fs::recursive_directory_iterator(dir.path())) {
    EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << "no temporary left: " << e.path();
  }
}

TEST(SaveDirectory, ATravellerIsFiledUnderTheFaceItStandsOnNow) {
  core::TestDir dir;
  WorldState w{ServerConfig{}};
  // Walking from face 4 (+z) toward face 0 (+x); by the game time it is past the edge.
  const auto id = spawn_unit(w, kAnna, UnitKind::Scout,
                             protocol::Route{{unit(Vec3d(0.9, 0, 1)), unit(Vec3d(1, 0, 0.2))}, 0.0, 1e6})
                      .id;
  // The route starts on face 4, where z is largest, and ends on face 0, where x is. Filing by the
  // starting point would give 4.
  w.game_time = 1000.0;
  w.travellers_dirty = true;
  ASSERT_TRUE(write_save(w, dir.path()).ok());
  const int face = traveler_face(w.units.at(id), w.game_time);
  EXPECT_EQ(face, 0);
  // All six files are read, so a traveller stored twice would show up as well.
  for (int f = 0; f < 6; ++f) {
    const auto t = save::read_traveler_file(core::read_file(traveler_save_path(dir.path(), f)).value(), "t").value();
    EXPECT_EQ(t.units.size(), f == face ? 1u : 0u) << f;
  }
}

// A directory written from `w`, then changed file by file by the test.
struct Written {
  core::TestDir dir;
  // Marks everything first, so the directory is complete whatever was saved from this world
  // before.
  explicit Written(WorldState& w) {
    mark_everything_for_saving(w);
    EXPECT_TRUE(write_save(w, dir.path()).ok());
  }
  // Replaces or adds one file, given by its path inside the save. A failed ASSERT leaves only this
  // function, not the test that called it.
  void write(const fs::path& rel, const std::vector<std::uint8_t>& bytes) const {
    fs::create_directories((dir.path() / rel).parent_path());
    ASSERT_TRUE(core::write_file_atomic(dir.path() / rel, bytes).ok());
  }
};

TEST(LoadingASave, IdsRiseAboveEveryStoredUnitTravellersIncluded) {
  SampleWorld sample;
  Written saved(sample.w);
  save::SettlementSave s = save::read_settlement_file(
                               core::read_file(settlement_save_path(saved.dir.path(), sample.hall)).value(), "s")
                               .value();
  // Two copies of the villager under new ids, so the highest id in this file is 9.
  s.units = {s.units.front(), s.units.front()};
  s.units[0].id = 5;
  s.units[1].id = 9;
  // The stored job names the villager's old id, which no longer exists in this file.
  s.jobs.clear();
  saved.write(fs::path("settlements") / fmt::format("{}.qsave", sample.hall), save::write_settlement_file(s).value());
  save::WorldSave world = save::read_world_file(core::read_file(saved.dir.path() / "world.qsave").value(), "w").value();
  // With the stored counter at 0, only the units themselves can raise it.
  world.next_unit_id = 0;
  saved.write("world.qsave", save::write_world_file(world).value());
  save::TravelerSave t;
  t.units = {sample.w.units.at(sample.traveller)};
  t.units[0].id = 50;
  // All six files are rewritten, which removes the original scout and leaves unit 50 as the only
  // traveller.
  for (int f = 0; f < 6; ++f) saved.write(fs::path("travelers") / fmt::format("{}.qsave", f), save::write_traveler_file(f == 3 ? t : save::TravelerSave{}).value());

  WorldState w{ServerConfig{}};
  ASSERT_TRUE(load_save(w, saved.dir.path()).ok());
  // The highest id is the traveller's 50, not the 9 in the settlement, so the next one is 51.
  EXPECT_EQ(w.next_unit_id, 51u) << "a traveller's id is never handed out again";
  EXPECT_TRUE(w.units.contains(50));
  // Homes follow from the file a unit was read from: none for a traveller, the hall for a unit of
  // its settlement.
  EXPECT_FALSE(w.unit_homes.contains(50));
  EXPECT_EQ(w.unit_homes.at(9), sample.hall);
}

TEST(LoadingASave, JobsWakeAtTheirTimeOrAtOnce) {
  struct Case {
    // An offset from the saved game time when finite; the infinities and NaN are stored as they
    // are.
    double wake_at;
    double expected_offset;  // from the loaded game time
  };
  // Only a finite time still ahead is kept. NaN needs its own case because every ordered
  // comparison with it is false.
  const std::vector<Case> cases = {
      {-kInf, 0.0}, {kInf, 0.0}, {std::nan(""), 0.0}, {-50.0, 0.0}, {120.0, 120.0},
  };
  for (const auto& c : cases) {
    SampleWorld sample;
    Written saved(sample.w);
    const fs::path file = fs::path("settlements") / fmt::format("{}.qsave", sample.hall);
    auto s = save::read_settlement_file(core::read_file(saved.dir.path() / file).value(), "s").value();
    // Only the villager's job is in this file, so jobs[0] below is his.
    ASSERT_EQ(s.jobs.size(), 1u);
    // The sample's game time is 3456000, so 120 is stored as 3456120 and must come back as that,
    // while -50 is overdue and becomes 3456000.
    s.jobs[0].wake_at = std::isfinite(c.wake_at) ? sample.w.game_time + c.wake_at : c.wake_at;
    saved.write(file, save::write_settlement_file(s).value());
    WorldState w{ServerConfig{}};
    ASSERT_TRUE(load_save(w, saved.dir.path()).ok());
    EXPECT_EQ(earliest_wakeups(w).at(sample.villager), w.game_time + c.expected_offset) << c.wake_at;
  }
}

TEST(LoadingASave, ReadsSettlementFilesNamedQsaveInByteOrderTheLaterIdWinning) {
  SampleWorld sample;
  Written saved(sample.w);
  const fs::path dir = saved.dir.path() / "settlements";
  // The file names below are built on this id.
  ASSERT_EQ(sample.hall, 1u);
  auto s = save::read_settlement_file(core::read_file(dir / "1.qsave").value(), "s").value();
  // None of these counts as a settlement file: another extension, a name that is nothing but the
  // suffix, and the suffix in capitals.
  for (const char* ignored : {"a.txt", ".qsave", "x.QSAVE"}) saved.write(fs::path("settlements") / ignored, {1, 2, 3});
  // Both carry the hall's id: "1.qsave" < "10.qsave" < "9.qsave", so the last one wins.
  s.population = 55;
  // By number 10 would come last and 55 would win. In byte order "9.qsave" comes last, so 77 does.
  saved.write(fs::path("settlements") / "10.qsave", save::write_settlement_file(s).value());
  s.population = 77;
  saved.write(fs::path("settlements") / "9.qsave", save::write_settlement_file(s).value());
  WorldState w{ServerConfig{}};
  ASSERT_TRUE(load_save(w, saved.dir.path()).ok());
  EXPECT_EQ(w.settlements.at(sample.hall).population, 77u);
  EXPECT_EQ(w.settlements.size(), 1u);
}

TEST(LoadingASave, ASettlementWithoutItsTownHallGoesAndItsPeopleStay) {
  SampleWorld sample;
  Written saved(sample.w);
  const fs::path file = fs::path("settlements") / fmt::format("{}.qsave", sample.hall);
  auto s = save::read_settlement_file(core::read_file(saved.dir.path() / file).value(), "s").value();
  // Removes only the hall itself. The settlement's record, the house and the villager stay in the
  // file.
  std::erase_if(s.buildings, [&](const auto& b) { return b.id == sample.hall; });
  saved.write(file, save::write_settlement_file(s).value());
  WorldState w{ServerConfig{}};
  ASSERT_TRUE(load_save(w, saved.dir.path()).ok());
  EXPECT_FALSE(w.settlements.contains(sample.hall));
  EXPECT_TRUE(w.units.contains(sample.villager));
  EXPECT_FALSE(w.unit_homes.contains(sample.villager)) << "now a traveller";
  // Here a load does leave marks, because the world no longer matches its files: the villager is
  // still listed in the settlement file but now belongs with the travellers.
  EXPECT_TRUE(w.travellers_dirty && w.world_dirty) << "stored where they now belong at the next save";
  EXPECT_TRUE(w.dirty_settlements.contains(sample.hall)) << "and the settlement's file removed";
}

TEST(LoadingASave, AnUnreadableFileBesideTheWorldFileIsSetAsideAloneAndTheRestLoads) {
  SampleWorld sample;
  Written saved(sample.w);
  LogCapture log;
  // Begins like a save file but ends in the middle of its record, so the reader runs out of bytes.
  const std::vector<std::uint8_t> cut{'Q', 'S', 'A', 'V', 'E', 0, 1, 0, 0, 200};
  saved.write(fs::path("settlements") / "zzz.qsave", cut);
  saved.write(fs::path("settlements") / "zzz.qsave.illeggibile", {1});  // an earlier one keeps its name
  // An empty file counts as damaged, not as a world without overlays.
  saved.write("overlays.qsave", {});
  saved.write(traveler_save_path(saved.dir.path(), 3).lexically_relative(saved.dir.path()), {'Q'});
  // A whole record followed by zeros: damaged too, not loaded without a word.
  save::SettlementSave padded_record;
  padded_record.id = 999;
  auto padded = save::write_settlement_file(padded_record).value();
  // The record in front of the zeros reads correctly, so only a check of what follows it can find
  // the damage. Id 999 would show that it was loaded all the same.
  padded.resize(padded.size() + 65536, 0);
  saved.write(fs::path("settlements") / "zzy.qsave", padded);
  WorldState w{ServerConfig{}};
  ASSERT_TRUE(load_save(w, saved.dir.path()).ok());
  EXPECT_FALSE(w.settlements.contains(999));
  EXPECT_TRUE(fs::exists(saved.dir.path() / "settlements" / "zzy.qsave.illeggibile"));
  EXPECT_EQ(log.count({"zzy.qsave: 65536 byte dopo la fine del record"}), 1u);
  EXPECT_TRUE(w.settlements.contains(sample.hall)) << "the readable settlement loads";
  EXPECT_TRUE(w.units.contains(sample.villager));
  EXPECT_FALSE(fs::exists(saved.dir.path() / "settlements" / "zzz.qsave"));
  // The plain name was taken, so a number is added, and the bytes are kept as they were.
  EXPECT_EQ(core::read_file(saved.dir.path() / "settlements" / "zzz.qsave.illeggibile.1").value(), cut);
  EXPECT_FALSE(fs::exists(saved.dir.path() / "overlays.qsave"));
  EXPECT_TRUE(fs::exists(saved.dir.path() / "overlays.qsave.illeggibile"));
  EXPECT_EQ(log.count({"warning file di salvataggio illeggibile messo da parte in ", "zzz.qsave.illeggibile.1: ",
                       "Hit the end of buffer"}),
            1u);
  // Four files: the two damaged settlements, the overlays and the travellers of face 3.
  EXPECT_EQ(log.count({"warning file di salvataggio illeggibile messo da parte in "}), 4u);

  // The world file is the save: unreadable, nothing is loaded.
  WorldState fresh{ServerConfig{}};
  saved.write("world.qsave", {'Q', 'S', 'A', 'V', 'E', 0, 1});
  // The error names the file and is returned to the caller, and the tables below must still be
  // empty.
  EXPECT_EQ(load_save(fresh, saved.dir.path()).error().what(),
            (saved.dir.path() / "world.qsave").string() + ": intestazione non riconosciuta");
  EXPECT_TRUE(fresh.buildings.empty() && fresh.units.empty() && fresh.player_names.empty());
}

TEST(LoadingASave, TemporariesOfEarlierRunsAreSweptAtStartAndOnlyThose) {
  core::TestDir dir;
  LogCapture log;
  fs::create_directories(dir.path() / "settlements");
  // Two live processes: one running this same program (a second server on the
  // folder, still writing), one running another program under a reused id.
  const pid_t twin = ::fork();
  // The child runs no test code: it sleeps until it is killed, and its program stays the same as
  // the parent's.
  if (twin == 0) {
    ::pause();
    ::_exit(0);
  }
  const pid_t other = ::fork();
  // Right after the fork this child still runs the test program. It leaves with 127 if sleep
  // cannot be started.
  if (other == 0) {
    ::execl("/bin/sleep", "sleep", "600", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ASSERT_GT(twin, 0);
  ASSERT_GT(other, 0);
  // The exec has happened once the child's program is no longer this one.
  ASSERT_TRUE(quarn::testing::wait_until([&] {
    // The error codes keep an unreadable link from throwing, so the wait simply tries again.
    std::error_code a, b;
    return fs::read_symlink(fmt::format("/proc/{}/exe", other), a) != fs::read_symlink("/proc/self/exe", b);
  }));
  // The number after "tmp-" is the id of the process that wrote the file, and the sweep decides by
  // what that process is now.
  const std::string mine = fmt::format(".roster.json.tmp-{}-1", ::getpid());
  const std::string twins = fmt::format(".world.qsave.tmp-{}-2", twin);
  const std::string reused = fmt::format(".world.qsave.tmp-{}-4", other);
  // Seven files, of which four go: two whose id lies beyond what Linux gives out, this process's
  // own and the reused one. The twin's stays, and so do the last two, whose names do not have the
  // full form of a temporary.
  for (const fs::path& p : {fs::path(".world.qsave.tmp-999999999-3"), fs::path("settlements/.4.qsave.tmp-999999999-0"),
                           fs::path(mine), fs::path(twins), fs::path(reused), fs::path(".notes.tmp"),
                           fs::path("world.tmp-1-2")}) {
    std::ofstream(dir.path() / p) << "x";
  }
  // Both children must still be alive during the sweep, so they are killed and reaped only
  // afterwards.
  const auto removed = sweep_stale_temporaries(dir.path());
  ::kill(twin, SIGKILL);
  ::kill(other, SIGKILL);
  ::waitpid(twin, nullptr, 0);
  ::waitpid(other, nullptr, 0);
  EXPECT_EQ(removed.size(), 4u);
  EXPECT_FALSE(fs::exists(dir.path() / ".world.qsave.tmp-999999999-3"));
  EXPECT_FALSE(fs::exists(dir.path() / "settlements/.4.qsave.tmp-999999999-0"));
  EXPECT_FALSE(fs::exists(dir.path() / mine)) << "this process has written nothing yet: an earlier run's";
  EXPECT_FALSE(fs::exists(dir.path() / reused)) << "its id now runs another program";
  EXPECT_TRUE(fs::exists(dir.path() / twins)) << "another server still writing";
  EXPECT_TRUE(fs::exists(dir.path() / ".notes.tmp"));
  EXPECT_TRUE(fs::exists(dir.path() / "world.tmp-1-2"));
  EXPECT_EQ(log.count({"info temporaneo di un salvataggio interrotto rimosso: "}), 4u);

  // Beside a single-file save the server writes into its ".d" folder: swept too.
  std::ofstream(dir.path() / "old.qsave") << "x";
  fs::create_directories(dir.path() / "old.qsave.d");
  std::ofstream(dir.path() / "old.qsave.d" / ".roster.json.tmp-999999999-7") << "x";
  // The loader given here does nothing, so the sweeping has to come from load_world_at_start
  // itself.
  WorldState w{ServerConfig{}};
  (void)load_world_at_start(w, dir.path() / "old.qsave", [](WorldState&, const fs::path&) { return core::ok(); });
  EXPECT_FALSE(fs::exists(dir.path() / "old.qsave.d" / ".roster.json.tmp-999999999-7"));
}

TEST(LoadingASave, APasswordStoredInClearBecomesItsVerifier) {
  SampleWorld sample;
  Written saved(sample.w);
  auto world = save::read_world_file(core::read_file(saved.dir.path() / "world.qsave").value(), "w").value();
  // The file is written with the plain word in it; turning it into a verifier is up to the load.
  world.settings.password = "segreto";
  saved.write("world.qsave", save::write_world_file(world).value());
  WorldState w{ServerConfig{}};
  ASSERT_TRUE(load_save(w, saved.dir.path()).ok());
  ASSERT_TRUE(w.config.password);
  // Both checks are needed: the stored form must have changed, and the same word must still open
  // the world.
  EXPECT_TRUE(is_password_verifier(*w.config.password));
  EXPECT_TRUE(password_matches(*w.config.password, "segreto"));
}

TEST(LoadingASave, AtStartAnUnreadableSaveIsSetAsideAndStrayFilesToo) {
  core::TestDir dir;
  LogCapture log;
  // Files of a world whose world file is gone would mix into the next one.
  fs::create_directories(dir.path() / "travelers");
  { std::ofstream(dir.path() / "travelers" / "0.qsave") << "old"; }
  { std::ofstream(dir.path() / "roster.json") << "[]"; }
  WorldState w{ServerConfig{}};
  // Succeeds with no world loaded: a directory without world.qsave is a new start once the strays
  // are out of the way.
  ASSERT_TRUE(load_world_at_start(w, dir.path(), load_save).ok());
  EXPECT_FALSE(fs::exists(dir.path() / "travelers"));
  EXPECT_TRUE(fs::exists(dir.path() / "roster.json")) << "the roster and chat logs stay";
  EXPECT_EQ(log.count({"warning file di salvataggio senza world.qsave messi da parte in"}), 1u);

  // A directory that cannot take the set-aside folder: the start is refused.
  core::TestDir locked;
  { std::ofstream(locked.path() / "world.qsave") << "x"; }
  // Without write permission no folder can be made inside, so the unreadable file cannot be moved
  // away.
  fs::permissions(locked.path(), fs::perms::owner_read | fs::perms::owner_exec);
  // Root is not held back by permission bits, so the refusal would not happen there.
  if (::geteuid() != 0) {
    // Even when asked to start anew, the server may not go on while the old file is still in
    // place, since the next save would overwrite it.
    const auto st = load_world_at_start(w, locked.path(), load_save, UnreadableWorld::StartNew);
    ASSERT_FALSE(st.ok());
    EXPECT_NE(st.error().what().find("avvio rifiutato per non sovrascriverlo"), std::string::npos);
  }
  // Gives the permissions back so that the directory can be cleaned up.
  fs::permissions(locked.path(), fs::perms::owner_all);
}

TEST(LoadingASave, ASingleFileSaveGivesWayToItsConvertedDirectory) {
  core::TestDir dir;
  const fs::path file = dir.path() / "mondo.sav";
  { std::ofstream(file) << "whatever"; }
  // The kind is decided without reading the contents, which are no valid save here.
  EXPECT_EQ(find_save(file).kind, SaveSource::Kind::SingleFile);
  fs::path converted = file;
  // Added to the whole name, giving "mondo.sav.d"; the extension is not replaced.
  converted += ".d";
  fs::create_directories(converted);
  { std::ofstream(converted / "world.qsave") << "x"; }
  // The same path as before now leads to the directory, although the single file is still there.
  const SaveSource s = find_save(file);
  EXPECT_EQ(s.kind, SaveSource::Kind::Directory);
  EXPECT_EQ(s.path, converted);
  EXPECT_EQ(find_save(dir.path() / "none").kind, SaveSource::Kind::Nothing);
}

}  // namespace
}  // namespace quarn::server
