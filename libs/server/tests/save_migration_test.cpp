// The older save layouts, from fixtures written by tools/savegen (a writer of
// its own, not this server's), read and carried into the current layout.

#include <gtest/gtest.h>

#include <cmath>

#include "../../core/tests/test_dir.hpp"
#include "log_capture.hpp"
#include "loopback_client.hpp"
#include "quarn/core/file_io.hpp"
#include "quarn/server/identity.hpp"
#include "quarn/server/persistence.hpp"
#include "quarn/server/server.hpp"
#include "quarn/server/world_queries.hpp"

namespace quarn::server {
namespace {

namespace fs = std::filesystem;
using protocol::Resource;
using testing::LogCapture;

// Tests that write first copy a fixture to a directory of their own; a plain load reads it in
// place.
const fs::path kFixtures = fs::path(QUARN_SOURCE_DIR) / "libs/server/tests/data/saves";

PlayerId player(std::uint8_t b) {
  PlayerId id{};
  id.fill(b);
  return id;
}

// Compares sizes, so it relies on dirty_settlements holding each settlement at most once.
bool marked_whole(const WorldState& w) {
  return w.world_dirty && w.overlays_dirty && w.travellers_dirty && w.dirty_settlements.size() == w.settlements.size();
}

// Besides reading the stored fields, the load has to make what later code needs: a settlement for
// each hall, the links from buildings to settlements and next ids above those in use.
TEST(OldSaves, TheSingleFileOfTheFirstVersionLoadsWithItsSettlementsFounded) {
  LogCapture log;
  WorldState w{ServerConfig{}};
  ASSERT_TRUE(load_save(w, kFixtures / "v1.sav").ok());
  EXPECT_EQ(log.count({"info save v1 riconosciuto (2 unità, 6 edifici): converto in v2"}), 1u);
  EXPECT_EQ(w.game_time, 5'000'000.0);
  EXPECT_TRUE(w.game_started);
  EXPECT_EQ(w.config.world_seed, 99u);
  ASSERT_TRUE(w.config.password);
  EXPECT_TRUE(password_matches(*w.config.password, "segreto")) << "the clear password became its verifier";
  EXPECT_EQ(w.player_names.at(player(1)), "Anna");
  EXPECT_EQ(w.player_names.at(player(2)), "Bea");
  EXPECT_TRUE(w.territories.contains(player(1)));
  EXPECT_FALSE(w.homes.contains(player(2)));

  // Three halls of two owners: three settlements founded at the loaded game time.
  ASSERT_EQ(w.settlements.size(), 3u);
  for (std::uint64_t hall : {4u, 5u, 6u}) EXPECT_EQ(w.settlements.at(hall).next_day_at, 5'000'000.0);
  EXPECT_EQ(w.building_settlement.at(7), 4u) << "the house within 140 of its owner's hall";
  EXPECT_EQ(w.building_settlement.at(9), 6u);
  EXPECT_FALSE(w.building_settlement.contains(8)) << "far from both of its owner's halls";
  EXPECT_EQ(w.buildings.at(7).owed, (protocol::Stock{{Resource::Wood, 40}}));

  EXPECT_EQ(w.next_unit_id, 5u) << "a stored 0, then above units 3 and 4";
  EXPECT_EQ(w.next_building_id, 10u);
  EXPECT_TRUE(w.unit_homes.empty());
  EXPECT_TRUE(w.unit_jobs.empty()) << "the start gives units with a task a fresh job";
  EXPECT_EQ(w.units.at(4).route.speed, 2.5);
  EXPECT_EQ(w.vein_remaining.at(11), 40u);
  EXPECT_EQ(w.felled_trees.size(), 2u);
  // A tree's key packs three numbers into 64 bits: 4 from bit 48, 7 from bit 24 and 9 at the
  // bottom. Infinity as its time means that it never grows back.
  EXPECT_TRUE(std::isinf(w.felled_trees.at((4ull << 48) | (7ull << 24) | 9)));
  EXPECT_FALSE(w.felled_tree_cells.empty());
  EXPECT_TRUE(marked_whole(w)) << "the next save converts it";
}

TEST(OldSaves, ASingleFileIsSavedAgainInADirectoryBesideItAndNeverWritten) {
  core::TestDir dir;
  const fs::path file = dir.path() / "mondo.sav";
  fs::copy_file(kFixtures / "v1.sav", file);
  // Read before the load, so the comparison further down covers both the load and the write.
  const auto original = core::read_file(file).value();
  WorldState w{ServerConfig{}};
  ASSERT_TRUE(load_save(w, file).ok());
  // save_dir_path adds .d to the file name: mondo.sav is saved in mondo.sav.d.
  ASSERT_TRUE(write_save(w, save_dir_path(file)).ok());
  EXPECT_EQ(core::read_file(file).value(), original);
  EXPECT_TRUE(fs::exists(dir.path() / "mondo.sav.d" / "world.qsave"));

  WorldState again{ServerConfig{}};
  LogCapture log;
  // The path is still that of the single file. Once the directory beside it exists the load
  // prefers it; otherwise each start would convert the old file again and lose later progress.
  ASSERT_TRUE(load_save(again, file).ok());
  EXPECT_EQ(log.count({"save v1 riconosciuto"}), 0u) << "the converted directory is read instead";
  EXPECT_EQ(again.settlements.size(), 3u);
  EXPECT_EQ(again.building_settlement, w.building_settlement);
  EXPECT_EQ(again.next_unit_id, w.next_unit_id);
  EXPECT_EQ(again.config.password, w.config.password);
}

TEST(OldSaves, ADirectoryWhoseWorldFileHasNoGuildsLoadsAndIsRewrittenAsCurrent) {
  core::TestDir dir;
  // A copy, since the test writes into the directory at the end.
  fs::copy(kFixtures / "v2", dir.path(), fs::copy_options::recursive);
  LogCapture log;
  WorldState w{ServerConfig{}};
  ASSERT_TRUE(load_save(w, dir.path()).ok());
  EXPECT_EQ(log.count({"info save globale in v2: lo porto alla v3 (gilde vuote)"}), 1u);
  EXPECT_TRUE(w.guilds.empty());
  EXPECT_EQ(w.next_guild_id, 1u);
  EXPECT_EQ(w.game_time, 2'000'000.5);
  EXPECT_EQ(w.next_unit_id, 10u);
  EXPECT_EQ(w.next_building_id, 20u);
  EXPECT_FALSE(w.building_settlement.contains(15));

  const Settlement& s = w.settlements.at(12);
  EXPECT_EQ(s.owner, player(1));
  EXPECT_EQ(s.vein_workers.at(11), 2u);
  EXPECT_EQ(s.resource_workers.at(static_cast<std::uint8_t>(Resource::Wood)), 2u);
  EXPECT_EQ(s.delivery_rates.at(static_cast<std::uint8_t>(Resource::Wood)), 0.003);
  EXPECT_EQ(s.builder_count, 1u);
  EXPECT_EQ(s.idle_count, 2u);
  EXPECT_EQ(s.collapsed_at, 1'999'000.0);
  EXPECT_EQ(s.next_day_at, 2'050'000.0);
  EXPECT_EQ(s.population, 6u);
  EXPECT_TRUE(std::isinf(s.live_until) && s.live_until < 0) << "not stored: minus infinity";
  EXPECT_EQ(w.buildings.at(12).level, 2);
  EXPECT_EQ(w.building_settlement.at(13), 12u);

  EXPECT_EQ(w.unit_homes.at(8), 12u);
  // The job comes back in the middle of its work: unit 8 is to build site 13 and is planning its
  // supply of wood, with building 12 as the warehouse. The order alone tells neither the warehouse
  // nor the wanted resource, so those fields have to survive too.
  const UnitJob& job = w.unit_jobs.at(8);
  EXPECT_EQ(job.order, protocol::UnitOrder(protocol::UnitOrder::Build{13}));
  EXPECT_EQ(job.phase, JobPhase::PlanSupply);
  EXPECT_EQ(job.warehouse, 12u);
  EXPECT_EQ(job.site, 13u);
  EXPECT_EQ(job.wanted, static_cast<std::uint8_t>(Resource::Wood));
  EXPECT_EQ(job.attempts, 2u);
  EXPECT_EQ(earliest_wakeups(w).at(8), 2'000'100.0);
  EXPECT_TRUE(w.units.contains(9));
  EXPECT_FALSE(w.unit_homes.contains(9));
  EXPECT_FALSE(w.world_dirty) << "rewritten only when the world next changes";

  // Stands for a change to the world. write_save then replaces the version 0 world file by one of
  // version 1.
  w.world_dirty = true;
  ASSERT_TRUE(write_save(w, dir.path()).ok());
  const auto world = save::read_world_file(core::read_file(dir.path() / "world.qsave").value(), "w").value();
  EXPECT_EQ(world.record_version, 1u);
}

// However the roster went missing (a copied folder without it, a damaged
// roster.json, a first-version file whose folder has no roster yet), a loaded
// world hands no newcomer its ownership; the owner the roster remembers keeps it.
TEST(OldSaves, AWorldLoadedWithoutItsRosterHandsNoNewcomerItsOwnership) {
  core::TestDir dir;
  const fs::path first = dir.path() / "mondo";
  testing::ClientRuntime rt;
  const auto owner_keys = protocol::Identity::generate();
  auto start = [](const fs::path& save) {
    auto opts = testing::without_navigation();
    opts.workers = 2;
    return start_server({}, testing::loopback0(), save, std::move(opts));
  };
  // Joins once with the given keys and returns the role in the server's welcome. A refused join
  // gives nullopt, which equals no expected role and so fails the comparison. The client lives
  // only as long as the call.
  auto role_of = [&](ServerHandle& server, const protocol::Identity& keys) -> std::optional<protocol::Role> {
    testing::LoopbackClient c(rt, server);
    c.keys = keys;
    const auto reply = c.hello({.name = "Chi"});
    if (!reply.ok() || !std::holds_alternative<protocol::Welcome>(reply->value)) return std::nullopt;
    testing::joined_sender(server, keys.public_key());  // in the roster from now on
    return std::get<protocol::Welcome>(reply->value).role;
  };
  {
    // The handle goes out of scope with this block, before the copies of its save are taken below.
    auto server = start(first);
    ASSERT_TRUE(server.ok()) << server.error().what();
    EXPECT_EQ(role_of(*server, owner_keys), protocol::Role::Superadmin) << "a new world's first player owns it";
  }
  struct Case {
    const char* label;
    std::optional<std::string> roster;  // what becomes of roster.json: none removes it
    bool remembered;
  };
  for (const Case& c : {Case{"roster kept", "", true}, Case{"copied without roster", std::nullopt, false},
                        Case{"damaged roster", "{\"players\": [", false}}) {
    const fs::path copy = dir.path() / c.label;
    fs::copy(first, copy, fs::copy_options::recursive);
    // Three cases in one optional: no value deletes the copied roster, an empty text leaves it
    // alone, and other text replaces it.
    if (!c.roster) {
      fs::remove(copy / "roster.json");
    } else if (!c.roster->empty()) {
      ASSERT_TRUE(core::write_file_atomic(copy / "roster.json", std::string_view(*c.roster)).ok());
    }
    LogCapture log;
    auto server = start(copy);
    ASSERT_TRUE(server.ok()) << c.label << ": " << server.error().what();
    EXPECT_EQ(log.count({"warning mondo caricato senza proprietario"}), c.remembered ? 0u : 1u) << c.label;
    // The newcomer has to join before the old owner: an open ownership would go to the first to
    // join, as in the new world above, and this order would reveal it.
    EXPECT_EQ(role_of(*server, protocol::Identity::generate()), protocol::Role::User) << c.label << ": a newcomer";
    // Without the roster nothing ties the old keys to the ownership, so even the first owner comes
    // back as a plain User.
    EXPECT_EQ(role_of(*server, owner_keys), c.remembered ? protocol::Role::Superadmin : protocol::Role::User)
        << c.label << ": the old owner";
    // The guard is a temporary that lasts until the end of the statement, so the owner is read
    // under it.
    EXPECT_EQ(WorldGuard(*server->world())->owner.has_value(), c.remembered) << c.label;
  }
  // A first-version file is a loaded world too.
  WorldState w{ServerConfig{}};
  const fs::path file = dir.path() / "mondo.sav";
  fs::copy_file(kFixtures / "v1.sav", file);
  // No roster.json lies beside this file, since the servers above kept theirs in subfolders. The
  // world must still count as loaded: that sets it apart from a new one, whose first player
  // becomes Superadmin.
  ASSERT_TRUE(load_world_at_start(w, file, load_save).ok());
  EXPECT_TRUE(w.loaded_from_save);
  EXPECT_FALSE(w.owner);
}

}  // namespace
}  // namespace quarn::server
