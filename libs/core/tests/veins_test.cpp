/*
 * Runs the vein generator over synthetic terrain and checks its list for repeatability, value
 * ranges, rejected ground and river effects. Most tests wrap a fine and a coarse function in a
 * FakeTerrain, call generate_veins with a seed and compare the encoded bytes or single records.
 * The island and river tests build their input from the veins of an earlier run, so they rely on a
 * seed giving the same draws. The last tests alter encoded lists, plant a bad cache entry in a
 * temporary directory and sample tile files through VeinAtlas.
 */
#include "quarn/core/veins.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include <functional>
#include <tuple>
#include <unordered_map>

#include "atlas_fixture.hpp"
#include "env_guard.hpp"
#include "quarn/core/disk_cache.hpp"
#include "quarn/core/hash.hpp"
#include "test_dir.hpp"

namespace quarn::core {
namespace {

using SampleFn = std::function<std::optional<TerrainSample>(const Vec3d&)>;

// Terrain given by functions; only face 4 has data, which keeps runs short.
class FakeTerrain final : public VeinTerrain {
 public:
  FakeTerrain(SampleFn fine, SampleFn coarse) : fine_(std::move(fine)), coarse_(std::move(coarse)) {}
  // The face is tested before the supplied function is called, so a point on another face gives no
  // sample whatever that function would answer.
  std::optional<TerrainSample> sample_fine(const Vec3d& p) const override { return on_face4(p) ? fine_(p) : std::nullopt; }
  std::optional<TerrainSample> sample_coarse(const Vec3d& p) const override { return on_face4(p) ? coarse_(p) : std::nullopt; }

 private:
  static bool on_face4(const Vec3d& p) { return dir_to_face_uv(p).face == 4; }
  SampleFn fine_, coarse_;
};

// Count and digest belong to one run: the seed, terrain and river of the digest test. The digest
// is taken over encoded bytes, so a change of encoding moves it even when the veins stay equal.
constexpr std::size_t kGoldenCount = 27998;
constexpr std::uint64_t kGoldenDigest = 3172862996569078376ULL;

SampleFn flat(float h, std::uint8_t klass = 1) {
  return [=](const Vec3d&) { return std::optional<TerrainSample>(TerrainSample{h, klass}); };
}

TEST(Veins, SizeClassesFollowAmount) {
  struct Case { std::uint32_t amount; int size; };
  // Sizes stop at both ends: 0 and 50 share size 2, while 50000 and the largest 32-bit amount
  // share size 12.
  for (const Case c : {Case{0, 2}, Case{50, 2}, Case{1000, 6}, Case{5000, 9}, Case{50000, 12}, Case{4294967295u, 12}})
    EXPECT_EQ(vein_size_for_amount(c.amount), c.size) << c.amount;
}

TEST(Veins, DeterministicPerSeedAndCellOrdered) {
  const FakeTerrain land(flat(100), flat(100));
  const auto a = generate_veins(0, land, nullptr);
  // The grid is 512 x 512 cells on one face; 14 % of it is about 36700, near the middle of the two
  // bounds.
  ASSERT_GT(a.size(), 30000u);  // about 14 % of 262144 cells
  EXPECT_LT(a.size(), 45000u);
  EXPECT_EQ(encode_veins(a), encode_veins(generate_veins(0, land, nullptr)));
  EXPECT_NE(encode_veins(a), encode_veins(generate_veins(1, land, nullptr)));
  // Generation order: face, then row, then column.
  auto order = [](const Vein& v) { return std::tuple(cell_face(v.id), cell_row(v.id), cell_column(v.id)); };
  // Strict order also proves that no cell holds two veins.
  for (std::size_t i = 1; i < a.size(); ++i) ASSERT_LT(order(a[i - 1]), order(a[i]));
  // Empty river cells change nothing.
  const RiverCells none;
  EXPECT_EQ(generate_veins(0, land, &none), a);
  auto back = decode_veins(encode_veins(a));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, a);
}

TEST(Veins, OutputIsBitIdenticalToTheRecordedDigest) {
  // Heights across all three bands, classes that halve the chance, a river.
  const SampleFn fine = [](const Vec3d& p) {
    // The formula gives 10 at p.x = 0, 310 at 0.25 and 850 at 0.7, so it crosses the limits at 300
    // and 800.
    return std::optional<TerrainSample>(TerrainSample{static_cast<float>(std::round(1200.0 * std::fabs(p.x) + 10.0)), 1});
  };
  const SampleFn coarse = [](const Vec3d& p) {
    return std::optional<TerrainSample>(TerrainSample{100, static_cast<std::uint8_t>(p.y > 0 ? 6 : 1)});
  };
  RiverCells rivers;
  rivers.coarse.insert(pack_cell_id(4, 100, 100));
  const auto veins = generate_veins(0xC0FFEE, FakeTerrain(fine, coarse), &rivers);
  const auto bytes = encode_veins(veins);
  // Recorded once; any build type, compiler flag or platform change that
  // alters a single bit of the generator's arithmetic shows up here.
  EXPECT_EQ(veins.size(), kGoldenCount);
  // An unchanged count with a new digest points to altered values rather than to a different
  // number of veins.
  EXPECT_EQ(fnv1a64(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())), kGoldenDigest);
}

TEST(Veins, HeightBandsSetKindsAndAmounts) {
  struct Band { float h; std::uint32_t lo, hi; };  // stone and iron range
  // 299 and 300 lie on either side of a limit, 800 is in the richest band, and 15 still yields
  // veins where 14.9 below yields none.
  for (const Band b : {Band{299, 50, 1000}, Band{300, 300, 15000}, Band{800, 1000, 50000}, Band{15, 50, 1000}}) {
    const FakeTerrain land(flat(b.h), flat(b.h));
    const auto veins = generate_veins(42, land, nullptr);
    ASSERT_FALSE(veins.empty()) << b.h;
    for (const Vein& v : veins) {
      // Clay keeps one range at every height tested, so the band limits are not applied to it.
      if (v.kind == VeinKind::Clay) {
        EXPECT_GE(v.amount, 5000u);
        EXPECT_LE(v.amount, 50000u);
      } else {
        EXPECT_GE(v.amount, b.lo) << b.h;
        EXPECT_LE(v.amount, b.hi) << b.h;
      }
      EXPECT_EQ(v.size, vein_size_for_amount(v.amount));
    }
  }
  // Only the fine height is under 15 here; the coarse one stays at 100, so the fine sample alone
  // rejects the cell.
  EXPECT_TRUE(generate_veins(42, FakeTerrain(flat(14.9f), flat(100)), nullptr).empty());
}

TEST(Veins, RejectsWaterMissingBiomeAndWetRings) {
  // A height of 2000 would otherwise be accepted ground, so the missing class is what rejects it.
  EXPECT_TRUE(generate_veins(1, FakeTerrain(flat(2000, kNoDataClass), flat(100)), nullptr).empty());
  // Coarse water rejects at -200 but not at -199, although the fine sample is dry land in both
  // calls.
  EXPECT_TRUE(generate_veins(1, FakeTerrain(flat(100), flat(-200, kWaterClass)), nullptr).empty());
  EXPECT_FALSE(generate_veins(1, FakeTerrain(flat(100), flat(-199, kWaterClass)), nullptr).empty());

  const auto all = generate_veins(9, FakeTerrain(flat(100), flat(100)), nullptr);
  std::unordered_map<std::uint64_t, Vec3d> at;
  for (const Vein& v : all) at.emplace(v.id, v.position);
  // Land only within `metres` of a vein of the first run.
  auto islands = [&](double metres) -> SampleFn {
    // The map is captured by reference and must outlive the returned function; the radius is
    // copied because the parameter ends with the call. A radius of 8 covers a centre and its 5 m
    // ring, a radius of 1 only the centre.
    return [&at, metres](const Vec3d& q) -> std::optional<TerrainSample> {
      const CellId c = cell_id_at(q, 512);
      // A vein can lie close to the edge of its cell, so land around it may reach into a
      // neighbour; the eight cells around q are searched too.
      for (int dj = -1; dj <= 1; ++dj)
        for (int di = -1; di <= 1; ++di) {
          auto it = at.find(pack_cell_id(cell_face(c), cell_column(c) + di, cell_row(c) + dj));
          // Positions are unit vectors, so their distance times the planet radius is in metres.
          if (it != at.end() && length3(it->second - q) * PLANET_RADIUS < metres) return TerrainSample{100, 1};
        }
      return TerrainSample{100, kWaterClass};
    };
  };
  // Every cell draws alone: the same survivors, whatever the land elsewhere.
  EXPECT_EQ(generate_veins(9, FakeTerrain(islands(8.0), flat(100)), nullptr), all);
  // The ring 5 m around each centre must be dry too.
  EXPECT_TRUE(generate_veins(9, FakeTerrain(islands(1.0), flat(100)), nullptr).empty());
}

TEST(Veins, RiversRaiseChanceAndBlockTheirCells) {
  const FakeTerrain land(flat(100), flat(100));
  const auto dry = generate_veins(3, land, nullptr);
  RiverCells rivers;
  // Blocks the exact 4096-grid cell under each dry vein, one of 8 x 8 such cells in a 512-grid
  // cell. A cell whose chance is unchanged repeats its draw and loses its vein.
  for (const Vein& v : dry) rivers.fine.insert(cell_id_at(v.position, 4096));
  rivers.coarse.insert(pack_cell_id(4, 256, 256));
  const auto wet = generate_veins(3, land, &rivers);
  for (const Vein& v : wet) EXPECT_FALSE(rivers.fine.contains(cell_id_at(v.position, 4096)));
  EXPECT_FALSE(wet.empty());  // cells near the coarse river draw with the raised chance
}

TEST(Veins, CachedListIsOneValidListAndWhatFollowsItIsNotExamined) {
  const std::vector<Vein> one{{7, {0, 0, 1}, 500, 4, VeinKind::Iron}};
  const auto bytes = encode_veins(one);
  ASSERT_EQ(decode_veins(bytes).value(), one);
  // Count 1 and id 7 take one byte each, which puts the kind at index 2. An id too large for one
  // byte would move it, and the altered kind below would then hit another field.
  EXPECT_EQ(bytes[2], 1);  // count, id, then the kind
  auto trailing = bytes;
  trailing.insert(trailing.end(), {0, 0xff, 3});
  EXPECT_EQ(decode_veins(trailing).value(), one) << "the tail is ignored";
  auto unknown_kind = bytes;
  unknown_kind.at(2) = 3;
  ASSERT_GT(bytes.size(), 1u);
  const std::vector<std::uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(bytes.size() - 1));
  for (const auto& bad : {unknown_kind, cut, std::vector<std::uint8_t>(4096, 0xff)}) EXPECT_FALSE(decode_veins(bad).ok());
  // Records the generator cannot make: size out of 2–12, a position off the sphere, a repeated id.
  const std::vector<std::vector<Vein>> impossible{{{7, {0, 0, 1}, 500, 0, VeinKind::Iron}},
                                                  {{7, {0, 0, 1}, 500, 13, VeinKind::Iron}},
                                                  {{7, {0, 0, 2}, 500, 4, VeinKind::Iron}},
                                                  {{7, {0, NAN, 1}, 500, 4, VeinKind::Iron}},
                                                  {one[0], one[0]}};
  // encode_veins returns plain bytes with no status, so the refusal has to come from decode_veins.
  for (const auto& list : impossible) EXPECT_FALSE(decode_veins(encode_veins(list)).ok());
}

// A damaged "veins" entry (here a payload of 0xff bytes, which reads as no
// list) is reported and rebuilt, and the rebuilt entry serves the next start.
TEST(Veins, DamagedCacheEntryIsRebuiltWithAWarning) {
  TestDir dir;
  EnvGuard env;
  env.set("QUARN_CACHE_DIR", (dir.path() / "cache").string());
  env.unset("QUARN_NO_CACHE");
  const auto atlas = dir.path() / "atlas";
  write_height_tile(atlas, {0, 0, 4, 3}, [](auto, auto) { return std::int16_t(100); });
  // Taken after the tile is written, because the planted entry must carry the same key that the
  // load computes from this atlas.
  const std::uint64_t b = atlas_cache_fingerprint(atlas);
  ASSERT_NE(b, 0u);
  // The entry goes in through the ordinary store call, so it is found under its key and fails only
  // when its payload is read as a list.
  cache_store("veins", 5, b, std::vector<std::uint8_t>(1000, 0xff));
  testing::internal::CaptureStderr();
  const WorldVeins first = load_or_generate_veins(5, atlas);
  // Reading the captured text also ends the capture. The match stops at the parenthesis, which
  // leaves the detail after it free to change.
  EXPECT_NE(testing::internal::GetCapturedStderr().find("cache 'veins': voce danneggiata ("), std::string::npos);
  EXPECT_FALSE(first.from_cache);
  const WorldVeins second = load_or_generate_veins(5, atlas);
  EXPECT_TRUE(second.from_cache);
  EXPECT_EQ(second.veins, first.veins);
}

TEST(VeinAtlas, SamplesNearestTileSampleWithClass) {
  TestDir dir;
  // Each height encodes its own place in the tile: column 3, row 11 gives 3 + 100 * 11 = 1103, so
  // a swapped axis or a wrong rounding shows in the value.
  write_height_tile(dir.path(), {0, 0, 4, 3}, [](std::uint32_t i, std::uint32_t j) { return std::int16_t(i + 100 * j); });
  write_biome_tile(dir.path(), {0, 0, 4, 3}, 6, 10);
  // This tile, in column 1 of row 0, gets heights but no biome. The sample at u = 1.5 / 8 must
  // still exist and carry kNoDataClass.
  write_height_tile(dir.path(), {1, 0, 4, 3}, [](auto, auto) { return std::int16_t(-5); });
  const VeinAtlas atlas(dir.path());
  // u = (3.4 / 64) / 8 rounds to column 3; v = (10.6 / 64) / 8 to row 11.
  auto s = atlas.sample_at_level(*face_uv_to_dir(4, 3.4 / 512, 10.6 / 512), 3);
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->height, 1103.0f);
  EXPECT_EQ(s->biome_class, 6);
  auto no_biome = atlas.sample_coarse(*face_uv_to_dir(4, 1.5 / 8, 0.5 / 8));
  ASSERT_TRUE(no_biome.has_value());
  EXPECT_EQ(no_biome->biome_class, kNoDataClass);
  // At level 3 this point falls in column 4, row 4, where no tile was written; the answer is an
  // empty optional.
  EXPECT_FALSE(atlas.sample_fine(*face_uv_to_dir(4, 0.5, 0.5)).has_value());
}

}  // namespace
}  // namespace quarn::core
