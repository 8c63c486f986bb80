// The save files' bytes: what the writers put where, what the readers refuse.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

#include "quarn/core/serial/codec.hpp"
#include "quarn/server/save_format.hpp"

namespace quarn::server::save {
namespace {

using Bytes = std::vector<std::uint8_t>;
using protocol::Resource;

// The readers are given bytes, not a file; the path comes back at the front of their error texts.
const std::filesystem::path kPath = "saves/travelers/0.qsave";
constexpr double kInf = std::numeric_limits<double>::infinity();

// n must not exceed the size of b. Comparing from the end spares the tests from counting the
// fields in front, such as a world's settings.
Bytes tail(const Bytes& b, std::size_t n) { return Bytes(b.end() - static_cast<std::ptrdiff_t>(n), b.end()); }

Bytes f64_bytes(double v) {
  Bytes out(8);
  std::memcpy(out.data(), &v, 8);
  return out;
}

PlayerId player(std::uint8_t b) {
  PlayerId id{};
  id.fill(b);
  return id;
}

// The offsets listed below for one_traveller depend on this unit: one route point, one carried
// resource and a Chop task without its tree. The id is a varint, so it must stay below 128 to take
// one byte; 300 would take two and shift all that follows.
protocol::UnitRecord villager(std::uint64_t id) {
  protocol::UnitRecord u;
  u.id = id;
  u.kind = protocol::UnitKind::Villager;
  u.route = protocol::Route{{Vec3d(0, 0, 1)}, 0.0, 0.0};
  u.carried = {{Resource::Wood, 3}};
  u.task = protocol::UnitOrder::Chop{};
  return u;
}

// Leaves claim, supply and the other optional fields empty, so each takes a single 0 byte in the
// file. The unit id must stay below 128 here too.
JobRecord chop_job(std::uint64_t unit) {
  JobRecord j;
  j.unit = unit;
  j.job.order = protocol::UnitOrder::Chop{};
  j.job.phase = JobPhase::PlanWork;
  j.wake_at = -kInf;
  return j;
}

// One traveller with a job, laid out as:
//   8 version | 9 units | 10 id | 11-42 owner | 43 kind | 44 points | 45-68 point
//   69-76 start | 77-84 speed | 85 activity | 86 carried | 87 resource | 88 amount
//   89 task option | 90 task tag | 91 tree option | 92 jobs | 93 unit | 94 order tag
//   95 tree option | 96 phase | 97-101 claim..supply options | 102 wanted option
//   103 attempts | 104-111 started_at | 112-119 wake_at
Bytes one_traveller() {
  TravelerSave t;
  t.units = {villager(5)};
  t.jobs = {chop_job(5)};
  return write_traveler_file(t).value();
}

TEST(SaveFiles, HeaderAndEmptyListsTakeTheFewestBytes) {
  // Eight header bytes, then record version 0 and one 0 count each for the units and the jobs: 11
  // bytes in all.
  const Bytes empty_face = write_traveler_file({}).value();
  EXPECT_EQ(empty_face, (Bytes{'Q', 'S', 'A', 'V', 'E', 0, 1, 0, 0, 0, 0}));

  WorldSave w;
  w.next_unit_id = 3;
  w.next_building_id = 4;
  w.next_guild_id = 9;
  w.game_started = true;
  const Bytes world = write_world_file(w).value();
  EXPECT_EQ(world[8], 1) << "record version";
  // ... game time, started, no players, next ids, no buildings, no guilds, next guild id.
  Bytes expected = f64_bytes(0.0);
  // Eight bytes of game time and these seven make a tail of 15 bytes; the settings in front are
  // not compared.
  expected.insert(expected.end(), {1, 0, 3, 4, 0, 0, 9});
  EXPECT_EQ(tail(world, expected.size()), expected);
}

TEST(SaveFiles, InfinitiesAndLargeIdsHaveTheirExactBytes) {
  const Bytes t = one_traveller();
  EXPECT_EQ(tail(t, 8), (Bytes{0, 0, 0, 0, 0, 0, 0xf0, 0xff})) << "no wake-up pending: minus infinity";

  OverlaySave o;
  // The largest id needs ten varint bytes at 7 bits each: nine 0xff carry 63 bits and the last
  // 0x01 the 64th. With the eight bytes of the double that makes the 18 compared below.
  o.felled_trees = {{std::numeric_limits<std::uint64_t>::max(), kInf}};
  const Bytes overlays = write_overlays_file(o).value();
  EXPECT_EQ(tail(overlays, 18), (Bytes{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01,  // the id
                                       0, 0, 0, 0, 0, 0, 0xf0, 0x7f}))                             // never regrows
      << "a tree that never grows back";
}

TEST(SaveFiles, AFellTreesOrderIsTwoBytesWithoutItsTreeAndThreeWithIt) {
  const Bytes without_tree = one_traveller();
  EXPECT_EQ(Bytes(without_tree.begin() + 94, without_tree.begin() + 96), (Bytes{0, 0}));
  TravelerSave t;
  t.units = {villager(5)};
  t.jobs = {chop_job(5)};
  t.jobs[0].job.order = protocol::UnitOrder::Chop{5};
  const Bytes with_tree = write_traveler_file(t).value();
  // Tag 0, option 1, then the tree's id 5. The extra byte moves the phase from 96 to 97, so the
  // offsets above one_traveller hold only for an order without a tree.
  EXPECT_EQ(Bytes(with_tree.begin() + 94, with_tree.begin() + 97), (Bytes{0, 1, 5}));
}

// Records are compared whole after a round trip, so a new field is covered once it is part of the
// comparison and gets a value here other than its default.
TEST(SaveFiles, EveryRecordReadsBackAsWritten) {
  WorldSave w;
  w.settings.password = "$argon2id$v=19$m=65536,t=2,p=1$c2FsdA$aGFzaA";
  w.settings.late_join = true;
  w.game_time = 1234.5;
  w.players = {{player(1), "Anna", StoredTerritory{Vec3d(0, 1, 0), 700.0}, Vec3d(0, 0.9, 0.1)},
               {player(2), "Bea", std::nullopt, std::nullopt}};
  protocol::BuildingRecord b;
  b.id = 300;
  b.owner = player(1);
  b.kind = protocol::BuildingKind::Vineyard;
  b.crop = Resource::Grapes;
  b.contents = {{Resource::Wood, 12}};
  b.points = {Vec3d(1, 2, 3)};
  b.capital = true;
  w.buildings = {b};
  w.guilds = {Guild{4, "Lega", player(1), {player(1), player(2)}, {player(3)}}};
  w.next_guild_id = 5;
  EXPECT_EQ(read_world_file(write_world_file(w).value(), kPath).value(), w);

  SettlementSave s;
  s.id = 300;
  s.owner = player(1);
  s.miners = {{7, 2}};
  s.workers = {{301, 1}};
  s.gatherers = {{Resource::Clay, 3}, {Resource::Wood, 4}};
  s.gather_rates = {{Resource::Wood, 0.25}};
  s.live = true;
  s.morale = 0.75f;
  s.buildings = {b};
  s.units = {villager(8)};
  JobRecord j = chop_job(8);
  j.job.order = protocol::UnitOrder::Work{301, 2};
  j.job.phase = JobPhase::Constructing;
  j.job.claim = 11;
  j.job.supply = 12;
  j.job.wanted = static_cast<std::uint8_t>(Resource::Stone);
  j.job.attempts = 3;
  j.wake_at = 99.0;
  s.jobs = {j};
  EXPECT_EQ(read_settlement_file(write_settlement_file(s).value(), kPath).value(), s);

  // In the first list the second entry holds 0 and must come back as an entry, not vanish as an
  // empty one. The tree id has bit 48 set, which a 32-bit field would lose.
  OverlaySave o{{{1, 20}, {2, 0}}, {{1ull << 48, 5.0}}};
  EXPECT_EQ(read_overlays_file(write_overlays_file(o).value(), kPath).value(), o);
}

TEST(SaveFiles, TheOlderWorldLayoutReadsWithoutGuilds) {
  WorldSave w;
  w.game_time = 50.0;
  w.guilds = {Guild{1, "Lega", player(1), {player(1)}, {}}};
  Bytes bytes = write_world_file(w).value();
  // The version byte follows the eight header bytes. The world still holds a guild, so some of its
  // bytes remain behind the buildings; a version 0 record is read only up to the buildings, and a
  // world file may carry bytes after its record.
  bytes[8] = 0;                 // record version 0 ...
  bytes.resize(bytes.size() - 2);  // ... ends after the buildings
  const WorldSave read = read_world_file(bytes, kPath).value();
  EXPECT_EQ(read.record_version, 0u);
  EXPECT_TRUE(read.guilds.empty());
  EXPECT_EQ(read.next_guild_id, 1u);
  EXPECT_EQ(read.game_time, 50.0);
}

// One byte of a valid file is overwritten, at an offset taken from the layout of one_traveller, so
// the file keeps its length.
struct Patch {
  const char* what;
  std::size_t at;
  std::uint8_t value;
  const char* error;  // null: reads
};

TEST(SaveFiles, ReadersBoundEveryEnumerationFlagAndOption) {
  const char* kVariant = "Found an enum variant index out of range";
  const char* kOption = "Found an Option discriminant that wasn't 0 or 1";
  // Where two rows share a name, the first holds the last accepted value and the second the first
  // refused one: unit kinds end at 2, activities at 9, resources at 18 and phases at 12. Adding an
  // enumerator moves its pair.
  const std::vector<Patch> cases = {
      {"record version 1", 8, 1, kVariant},
      {"unit kind 2", 43, 2, nullptr},
      {"unit kind 3", 43, 3, kVariant},
      {"activity 9", 85, 9, nullptr},
      {"activity 10", 85, 10, kVariant},
      {"resource 18", 87, 18, nullptr},
      {"resource 19", 87, 19, kVariant},
      {"task option 2", 89, 2, kOption},
      {"task tag 4", 90, 4, kVariant},
      {"tree option 2", 91, 2, kOption},
      {"job phase 12", 96, 12, nullptr},
      {"job phase 13", 96, 13, kVariant},
      {"claim option 2", 97, 2, kOption},
  };
  for (const auto& c : cases) {
    Bytes b = one_traveller();
    b[c.at] = c.value;
    const auto r = read_traveler_file(b, kPath);
    if (!c.error) {
      EXPECT_TRUE(r.ok()) << c.what;
    } else {
      ASSERT_FALSE(r.ok()) << c.what;
      EXPECT_EQ(r.error().what(), kPath.string() + ": " + c.error) << c.what;
    }
  }
}

TEST(SaveFiles, BuildingAndWorldFieldsAreCheckedToo) {
  WorldSave w;
  const std::size_t empty = write_world_file(w).value().size();
  w.buildings = {protocol::BuildingRecord{}};
  const Bytes one = write_world_file(w).value();
  // The building starts after its list's count: id, owner, kind, position, yaw,
  // points, health, contents, complete, owed, crop option.
  const std::size_t start = empty - 2;
  struct Case {
    const char* what;
    std::size_t at;
    std::uint8_t value;
    const char* error;
  };
  // The offsets count a default building, whose id takes one byte: 1 + 32 owner bytes put the kind
  // at start + 33. The game-started byte lies at empty - 7, ahead of the building, and is read as
  // an enumeration, so a 2 gives the variant error and not the bool one.
  const std::vector<Case> cases = {
      {"building kind 12", start + 33, 12, "Found an enum variant index out of range"},
      {"complete 2", start + 65, 2, "Found a bool that wasn't 0 or 1"},
      {"crop option 2", start + 67, 2, "Found an Option discriminant that wasn't 0 or 1"},
      {"level 255", start + 72, 255, nullptr},
      {"last flag 2", start + 73, 2, "Found a bool that wasn't 0 or 1"},
      {"game started 2", empty - 7, 2, "Found an enum variant index out of range"},
      {"world record version 2", 8, 2, "Found an enum variant index out of range"},
  };
  for (const auto& c : cases) {
    Bytes b = one;
    b[c.at] = c.value;
    const auto r = read_world_file(b, kPath);
    if (!c.error) {
      EXPECT_TRUE(r.ok()) << c.what;
    } else {
      ASSERT_FALSE(r.ok()) << c.what;
      EXPECT_EQ(r.error().message(), c.error) << c.what;
    }
  }
}

TEST(SaveFiles, CorruptFilesFailWithTheirKindAndReserveNothingAhead) {
  // A header cut after seven bytes and a whole one with another version number fail in the same
  // way.
  EXPECT_EQ(read_world_file(Bytes{'Q', 'S', 'A', 'V', 'E', 0, 1}, kPath).error().what(),
            kPath.string() + ": intestazione non riconosciuta");
  EXPECT_EQ(read_world_file(Bytes{'Q', 'S', 'A', 'V', 'E', 0, 2, 0, 1}, kPath).error().what(),
            kPath.string() + ": intestazione non riconosciuta");
  // A count of 10^12 units followed by three: they decode, then the input ends.
  Bytes huge{'Q', 'S', 'A', 'V', 'E', 0, 1, 0, 0};
  core::serial::Writer count;
  count.varint(1'000'000'000'000ull);
  const Bytes c = count.take();
  huge.insert(huge.end(), c.begin(), c.end());
  const Bytes unit = core::serial::encode(villager(1)).value();
  for (int k = 0; k < 3; ++k) huge.insert(huge.end(), unit.begin(), unit.end());
  // The reader has to add units as they decode. Reserving room for the stated count first would
  // run out of memory before the end of the input is noticed.
  EXPECT_EQ(read_traveler_file(huge, kPath).error().message(), "Hit the end of buffer, expected more data");
  // A name whose length says 5 with 4 bytes left, then 5 bytes that are not UTF-8.
  WorldSave w;
  w.players = {{player(1), "Anna!", std::nullopt, std::nullopt}};
  Bytes names = write_world_file(w).value();
  const auto at = static_cast<std::size_t>(std::search(names.begin(), names.end(), std::begin("Anna!"),
                                                       std::begin("Anna!") + 5) - names.begin());
  // Cutting four bytes into the name leaves "Anna" behind a length of 5.
  Bytes short_name(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(at + 4));
  EXPECT_EQ(read_world_file(short_name, kPath).error().message(), "Hit the end of buffer, expected more data");
  // 0xff occurs nowhere in UTF-8, so the name fails with its length intact.
  names[at] = 0xff;
  EXPECT_EQ(read_world_file(names, kPath).error().message(), "Tried to parse invalid utf-8");
}

// Turns results of different record types into one string, so the three readers fit the same
// function type in the table below.
template <typename T>
std::string failure_of(const core::Result<T>& r) {
  return r ? std::string() : r.error().what();
}

// A valid record followed by zeros up to the read limit, or by one byte.
TEST(SaveFiles, BytesAfterTheRecordFailTheFilesThatEndWithIt) {
  SettlementSave settlement;
  settlement.id = 4;
  TravelerSave travelers;
  travelers.units = {villager(1)};
  OverlaySave overlays;
  overlays.felled_trees = {{7, 1.5}};
  struct Case {
    const char* what;
    Bytes file;
    std::function<std::string(const Bytes&)> read;  // the error, empty when read
  };
  const std::vector<Case> cases = {
      {"settlement", write_settlement_file(settlement).value(),
       [](const Bytes& b) { return failure_of(read_settlement_file(b, kPath)); }},
      {"travellers", write_traveler_file(travelers).value(),
       [](const Bytes& b) { return failure_of(read_traveler_file(b, kPath)); }},
      {"overlays", write_overlays_file(overlays).value(),
       [](const Bytes& b) { return failure_of(read_overlays_file(b, kPath)); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.read(c.file), "") << "exactly the record";
    for (const std::size_t extra : {std::size_t{1}, std::size_t{4096}}) {
      Bytes padded = c.file;
      padded.resize(padded.size() + extra, 0);
      EXPECT_EQ(c.read(padded), fmt::format("{}: {} byte dopo la fine del record", kPath.string(), extra));
    }
  }
  // The world file is the save itself: its start still loads.
  Bytes world = write_world_file({}).value();
  world.resize(world.size() + 64, 0);
  EXPECT_TRUE(read_world_file(world, kPath).ok());
}

TEST(SaveFiles, TheFirstVersionIsHeaderlessAndAHeadedFileIsNotIt) {
  // The first layout has no header to recognise it by, so the reader tells a newer file by finding
  // one.
  EXPECT_EQ(read_v1_file(write_world_file({}).value(), "old.sav").error().what(), "old.sav: è già v2");
  EXPECT_FALSE(read_v1_file(Bytes{1, 2, 3, 4, 5, 6, 7}, "old.sav").ok()) << "seven bytes: too short for any world";
}

TEST(SaveFiles, ResourceListsSortByName) {
  // Goes through the values from 0 to kResourceCount - 1. The names compare as plain text, so Fish
  // precedes FishOil, and a new resource needs its place in the list below.
  std::vector<Resource> all;
  for (std::size_t k = 0; k < protocol::kResourceCount; ++k) all.push_back(static_cast<Resource>(k));
  std::sort(all.begin(), all.end(), resource_name_less);
  std::vector<std::string_view> names;
  for (Resource r : all) names.push_back(protocol::name(r));
  EXPECT_EQ(names, (std::vector<std::string_view>{"Apples", "Cheese", "Clay", "Fertilizer", "Fish", "FishOil", "Grapes",
                                                  "Hide", "IronOre", "Maize", "Meat", "Olives", "Rice", "Stone", "Straw",
                                                  "Vegetables", "Wax", "Wheat", "Wood"}));
}

}  // namespace
}  // namespace quarn::server::save
