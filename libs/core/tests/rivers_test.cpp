#include "quarn/core/rivers.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>

#include "quarn/core/cube.hpp"
#include "quarn/core/file_io.hpp"
#include "quarn/core/serial/codec.hpp"
#include "quarn/core/zstd_frame.hpp"
#include "test_dir.hpp"

namespace quarn::core {
namespace {

constexpr double kM = 1.0 / PLANET_RADIUS;  // one metre as an angle

// A north-south river along longitude `lon`, from latitude lat0, points `step_m` apart.
River meridian_river(float width, int n, double lat0 = 0.3, double lon = 0.2, double step_m = 10.0) {
  River r;
  r.width = width;
  for (int k = 0; k < n; ++k) r.points.emplace_back(static_cast<float>(lat0 + k * step_m * kM), static_cast<float>(lon));
  return r;
}

TEST(RiversFile, RoundTripsAndCarriesRendererFields) {
  River a = meridian_river(50, 3);
  a.order = 6;
  a.profile = {1, 2};
  a.widths = {40};
  a.flag = true;
  a.marks = {0.5f, 1.5f};
  const std::vector<River> rivers{a, meridian_river(3.9f, 1)};
  auto back = parse_rivers(*encode_rivers(rivers, 1));
  ASSERT_TRUE(back.ok()) << back.error().what();
  EXPECT_EQ(*back, rivers);
  EXPECT_TRUE(parse_rivers(*zstd_compress(std::vector<std::uint8_t>{0}, 1))->empty());
}

TEST(RiversFile, RefusesBadFlagTruncationAndOversize) {
  River r = meridian_river(50, 2);
  auto body = *serial::encode(std::vector<River>{r});
  const std::size_t flag_at = body.size() - 2;  // flag, then an empty marks list
  ASSERT_EQ(body[flag_at], 0);
  auto bad_flag = body;
  bad_flag[flag_at] = 2;
  EXPECT_FALSE(parse_rivers(*zstd_compress(bad_flag, 1)).ok());
  auto cut = body;
  cut.pop_back();
  EXPECT_FALSE(parse_rivers(*zstd_compress(cut, 1)).ok());
  // A count far beyond the data fails without reserving for it.
  std::vector<std::uint8_t> liar{0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 1, 0, 0, 0x80, 0x40};
  EXPECT_FALSE(parse_rivers(*zstd_compress(liar, 1)).ok());
  TestDir dir;
  auto missing = decode_rivers(dir.path() / "rivers.riv");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().what().rfind("read " + (dir.path() / "rivers.riv").string(), 0), 0u);
  EXPECT_FALSE(rasterize_rivers(dir.path()).has_value());
}

// What a river cannot be is refused with the river and the value at fault,
// so no reader spends time on it.
TEST(RiversFile, RefusesWhatNoRiverCanBe) {
  struct Case {
    const char* what;
    River river;
    const char* message;
  };
  River wide = meridian_river(2000.5f, 2);
  River nan_width = meridian_river(50, 3);
  nan_width.widths = {50, std::numeric_limits<float>::quiet_NaN()};
  River negative = meridian_river(-1, 2);
  River off_sphere = meridian_river(50, 2);
  off_sphere.points[1].second = 8.6e8f;
  River long_stretch = meridian_river(50, 2, 0.3, 0.2, 5001.0);
  const Case cases[] = {
      {"too wide", wide, "fiume 1: larghezza 2000.5 fuori dall'intervallo 0 … 2000"},
      {"width not a number", nan_width, "fiume 1: larghezza nan fuori"},
      {"negative width", negative, "fiume 1: larghezza -1 fuori"},
      {"point off the sphere", off_sphere, "fiume 1: punto 1 (0.3007848, 860000000) fuori"},
      {"stretch over 5 km", long_stretch, "fiume 1: 5001"},
  };
  for (const Case& c : cases) {
    const std::vector<River> rivers{meridian_river(2000, 2), c.river};
    auto parsed = parse_rivers(*encode_rivers(rivers, 1));
    ASSERT_FALSE(parsed.ok()) << c.what;
    EXPECT_NE(parsed.error().what().find(c.message), std::string::npos) << c.what << ": " << parsed.error().what();
  }
  // The bounds themselves are rivers.
  EXPECT_TRUE(parse_rivers(*encode_rivers({meridian_river(2000, 2, 0.3, 0.2, 4999.0), meridian_river(0, 2)}, 1)).ok());
}

// The fuzzer's slow input: a width of 2.6e30 and points 8.6e8 radians apart
// once took seconds to rasterise and made every point test scan 16k buckets.
TEST(RiversFile, SlowFuzzInputIsRefusedAtOnce) {
  const auto seed =
      *read_file(std::filesystem::path(QUARN_SOURCE_DIR) /
                 "libs/core/fuzz/seeds/river/absurd_width_far_points");
  ASSERT_TRUE(seed[0] & 1);  // the fuzz target compresses the rest as a record list
  auto parsed = parse_rivers(*zstd_compress(std::span(seed).subspan(1), 1));
  ASSERT_FALSE(parsed.ok());
  EXPECT_NE(parsed.error().what().find("fiume 0: larghezza"), std::string::npos) << parsed.error().what();
}

// One record repeated a million times compresses to a few dozen bytes; read
// as rivers it would cost a million rivers' work.
TEST(RiversFile, RefusesARepeatedRecordThatExpandsBeyondReason) {
  const auto one = *serial::encode(meridian_river(50, 2));
  std::vector<std::uint8_t> body{0xC0, 0x84, 0x3D};  // 1,000,000
  for (int k = 0; k < 1'000'000; ++k) body.insert(body.end(), one.begin(), one.end());
  const auto file = *zstd_compress(body, 19);
  ASSERT_LT(file.size(), 20000u);
  auto parsed = parse_rivers(file);
  ASSERT_FALSE(parsed.ok());
  EXPECT_NE(parsed.error().what().find("oltre il limite"), std::string::npos) << parsed.error().what();
  TestDir dir;
  ASSERT_TRUE(write_file_atomic(dir.path() / "rivers.riv", file).ok());
  EXPECT_FALSE(rasterize_rivers(dir.path()).has_value());
}

TEST(RiverCells, NarrowRiversStampAPlusAndTooNarrowNothing) {
  River still = meridian_river(4.0f, 2, 0.3, 0.2, 0.0);  // zero-length segment
  const RiverCells cells = rasterize_river_list(std::vector<River>{still});
  EXPECT_EQ(cells.fine.size(), 5u);
  EXPECT_EQ(cells.coarse.size(), 1u);
  const Vec3d p = lat_lon_to_dir(0.3f, 0.2f);
  EXPECT_TRUE(is_river_cell(cells, p));
  EXPECT_TRUE(near_river_coarse(cells, p));

  const std::vector<River> skipped{meridian_river(3.9f, 5), meridian_river(500, 1)};
  const RiverCells none = rasterize_river_list(skipped);
  EXPECT_TRUE(none.fine.empty());
  EXPECT_TRUE(none.coarse.empty());
  EXPECT_FALSE(near_river_coarse(none, p));
  EXPECT_FALSE(is_river_cell(none, p));
}

TEST(RiverCells, MissingWidthsTakeTheBaseWidth) {
  River r = meridian_river(500, 3, 0.3, 0.2, 30.0);
  r.widths = {500};
  River full = r;
  full.widths = {500, 500, 500};
  EXPECT_EQ(rasterize_river_list(std::vector<River>{r}).fine, rasterize_river_list(std::vector<River>{full}).fine);
}

TEST(RiverCells, NearRiverLooksOneCoarseCellAround) {
  const RiverCells cells = rasterize_river_list(std::vector<River>{meridian_river(50, 2, 0.3, 0.2, 1.0)});
  const double cell = 0.0030679615757712823;
  EXPECT_TRUE(near_river_coarse(cells, lat_lon_to_dir(0.3f, static_cast<float>(0.2 + 0.9 * cell / std::cos(0.3)))));
  EXPECT_FALSE(near_river_coarse(cells, lat_lon_to_dir(0.3f, static_cast<float>(0.2 + 3.5 * cell / std::cos(0.3)))));
}

TEST(RiverCells, AbsurdWidthsStayBounded) {
  River r = meridian_river(500, 3);
  r.widths = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), 1e30f};
  River nan_base = meridian_river(std::numeric_limits<float>::quiet_NaN(), 3);
  // The cells made bound the work (an unbounded width would not end: the
  // test's time-out reports that).
  const RiverCells cells = rasterize_river_list(std::vector<River>{r, nan_base});
  EXPECT_FALSE(cells.fine.empty());
  EXPECT_LT(cells.fine.size(), 200000u);
  const RiverIndex index = build_river_index(std::vector<River>{r});
  EXPECT_TRUE(std::isfinite(index.max_half_width));
  // The widest finite river bounds the scan; the query still ends.
  (void)river_hit_at(index, lat_lon_to_dir(0.3f, 0.2f), 0.5, 40, 0);
}

TEST(RiverIndex, HitsWithinHalfWidthPlusMargin) {
  // Width 50: half-width 2 m at scale 40.
  const RiverIndex index = build_river_index(std::vector<River>{meridian_river(50, 6)});
  const double lat = 0.3 + 25 * kM;
  auto at = [&](double east_m) { return lat_lon_to_dir(static_cast<float>(lat), static_cast<float>(0.2 + east_m * kM / std::cos(lat))); };
  EXPECT_TRUE(river_hit_at(index, at(2.49), 0.5, 40, 0));
  EXPECT_FALSE(river_hit_at(index, at(2.52), 0.5, 40, 0));
  EXPECT_FALSE(river_hit_at(index, at(0.0), 0.5, 40, 2.5));  // every segment too narrow
  EXPECT_TRUE(river_hit_at(index, at(1.0), 0.9162179624643206, 40, 1.0));
  EXPECT_FALSE(river_hit_at(build_river_index({}), at(0.0), 0.5, 40, 0));
}

TEST(RiverIndex, FindsPointsDeepInsideWideRivers) {
  // Width 1000: half-width 40 m, two buckets and more from the centre line.
  const RiverIndex index = build_river_index(std::vector<River>{meridian_river(1000, 6)});
  const double lat = 0.3 + 25 * kM;
  for (double east : {10.0, 25.0, 35.0, 39.0, -39.0}) {
    EXPECT_TRUE(river_hit_at(index, lat_lon_to_dir(static_cast<float>(lat), static_cast<float>(0.2 + east * kM / std::cos(lat))), 0.5, 40, 0))
        << east;
  }
  EXPECT_FALSE(river_hit_at(index, lat_lon_to_dir(static_cast<float>(lat), static_cast<float>(0.2 + 45 * kM / std::cos(lat))), 0.5, 40, 0));
}

TEST(RiverIndex, DropsNearDuplicatesButKeepsRiverNumbers) {
  River dup = meridian_river(50, 4, 0.3, 0.2, 0.05);  // all within 0.2 m
  River narrow = meridian_river(3.9f, 3);
  River single = meridian_river(500, 1);
  River tail = meridian_river(50, 3);
  tail.widths = {50};  // later points: start width, then base width
  const RiverIndex index = build_river_index(std::vector<River>{dup, narrow, single, tail});
  ASSERT_EQ(index.rivers.size(), 4u);
  EXPECT_EQ(index.rivers[0].points.size(), 1u);
  EXPECT_EQ(index.rivers[2].points.size(), 1u);
  EXPECT_EQ(index.rivers[3].widths, (std::vector<float>{50, 50, 50}));
  EXPECT_DOUBLE_EQ(index.max_half_width, 20.0);
  for (const auto& [key, pairs] : index.buckets)
    for (const auto& [rn, s] : pairs) EXPECT_TRUE(rn == 1 || rn == 3) << rn;
  // A river too narrow to rasterise is still hit.
  const double lat = 0.3 + 5 * kM;
  EXPECT_TRUE(river_hit_at(index, lat_lon_to_dir(static_cast<float>(lat), 0.2f), 0.5, 40, 0));
}

TEST(RiverIndex, FaceEdgeFallsIntoLastBucket) {
  const RiverBucket b = river_bucket_of({1, 0, -1});
  EXPECT_EQ(b.face, 0);
  EXPECT_EQ(b.column, 1023u);
}

}  // namespace
}  // namespace quarn::core
