/*
 * Checks the index build on small hand-made rivers, and loading through real files in a temporary
 * directory. The rivers are given in face coordinates, so the expected bucket is 32 times the
 * coordinate, rounded down. The loading tests capture standard error, because the printed line
 * shows both the outcome and how often a load ran.
 */
#include "world/rivers/river_index.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

#include "planet_fixture.hpp"
#include "test_dir.hpp"
#include "quarn/core/file_io.hpp"

namespace quarn::plugins::rivers {
namespace {

using testing::at;
using testing::river_through;

// Steps along one tangent of the sphere and returns to unit length; dividing by the radius turns
// planet units into the scale of a unit vector. Calls with the same p move in the same direction,
// so their results lie in a row.
core::Vec3d offset(const core::Vec3d& p, double units) {
  const core::TangentFrame tf = core::tangent_frame(p);
  return core::normalize_or_zero(p + tf.t1 * (units / core::PLANET_RADIUS));
}

TEST(ClientRiverIndex, DropsPointsWithinTwoTenthsOfTheLastKeptOne) {
  const core::Vec3d a = at(4, 0.3, 0.3);
  core::River r = river_through({a, offset(a, 0.1), offset(a, 0.15), offset(a, 0.5)}, 12.0f, {1, 2, 3, 4});
  // Divided by 500 the profile reads 1 to 4, just like the widths, so both expected lists name the
  // places of the kept points: the first and the fourth.
  r.profile = {500, 1000, 1500, 2000};
  r.marks = {250, 750, 5000};
  const ClientRiverIndex index = build_client_river_index(std::vector{r});
  ASSERT_EQ(index.rivers.size(), 1u);
  const RiverPath& p = index.rivers[0];
  ASSERT_EQ(p.points.size(), 2u) << "0.1 and 0.15 from the first kept point are dropped";
  EXPECT_EQ(p.widths, (std::vector<float>{1, 4}));
  EXPECT_EQ(p.along, (std::vector<float>{1, 4}));
  EXPECT_EQ(p.marks, (std::vector<float>{0.5f, 1.5f, 10.0f})) << "marks keep every value";
}

TEST(ClientRiverIndex, PointsThatAreNoPlaceArePassedOver) {
  core::River r = testing::straight_river(4, 0.3, 0.3, 0.31, 0.3, 3, 10.0f);
  // One bad point goes between good ones and the other at the end, so the check covers skipping in
  // mid-river as well as at the tail; the three original points must remain.
  r.points.insert(r.points.begin() + 1, {std::nanf(""), 0.5f});
  r.points.push_back({0.1f, std::numeric_limits<float>::infinity()});
  const RiverPath p = build_client_river_index(std::vector{r}).rivers[0];
  EXPECT_EQ(p.points.size(), 3u);
  for (const core::Vec3d& v : p.points) EXPECT_TRUE(std::isfinite(v.x + v.y + v.z));
}

TEST(ClientRiverIndex, ShortListsReadAsNominalWidthAndZeroAlong) {
  core::River r = testing::straight_river(4, 0.2, 0.2, 0.25, 0.2, 3, 30.0f);
  // One width and two profile values for three points: the missing widths become the nominal 30
  // and the missing profile value 0, while 1000 and 2000 divide to 2 and 4.
  r.widths = {5};
  r.profile = {1000, 2000};
  r.flag = true;
  r.order = 7;
  const RiverPath p = build_client_river_index(std::vector{r}).rivers[0];
  EXPECT_EQ(p.widths, (std::vector<float>{5, 30, 30}));
  EXPECT_EQ(p.along, (std::vector<float>{2, 4, 0}));
  EXPECT_EQ(p.end_flag, 1);
  EXPECT_EQ(p.order, 7);
}

TEST(ClientRiverIndex, BucketsListEachRiverOnceInAscendingOrder) {
  // River 0 leaves its bucket and comes back; river 1 shares the first bucket.
  const core::River r0 = river_through({at(4, 0.01, 0.01), at(4, 0.05, 0.01), at(4, 0.02, 0.012)}, 10.0f);
  const core::River r1 = river_through({at(4, 0.015, 0.015), at(4, 0.016, 0.016)}, 10.0f);
  const ClientRiverIndex index = build_client_river_index(std::vector{r0, r1});
  // River 0 goes from u = 0.01 to 0.05 (32 * 0.05 = 1.6, bucket 1) and back to 0.02 (0.64, bucket
  // 0), yet its id must stand here once.
  EXPECT_EQ(index.buckets.at({4, 0, 0}), (std::vector<std::uint32_t>{0, 1}));
  EXPECT_EQ(index.buckets.at({4, 1, 0}), (std::vector<std::uint32_t>{0}));
  EXPECT_EQ(index.buckets.size(), 2u);
}

// A coordinate exactly on a border, such as 1 / 32, belongs to the upper bucket, and the far edge
// of the face to the last one.
TEST(ClientRiverIndex, BucketCoordinates) {
  struct Case {
    double t;
    std::uint32_t bucket;
  };
  for (const Case& c :
       {Case{0.0, 0}, Case{1.0 / 32.0, 1}, Case{0.999, 31}, Case{1.0, 31}, Case{-0.2, 0}, Case{std::nan(""), 0}}) {
    EXPECT_EQ(bucket_coord(c.t), c.bucket) << c.t;
  }
}

TEST(ClientRiverIndex, LoadsTheFileOnceAndReportsIt) {
  core::TestDir dir;
  // Both ends fall in bucket 9 (9.6 and 9.92), which is why two copies of this river report a
  // single bucket.
  const core::River r = testing::straight_river(4, 0.3, 0.3, 0.31, 0.3, 4, 10.0f);
  ASSERT_TRUE(core::write_file_atomic(dir.path() / "rivers.riv", *core::encode_rivers({r, r}, 1)).ok());
  RiverIndexCell cell(dir.path());
  EXPECT_FALSE(cell.try_get().has_value()) << "nothing loaded before the first get";
  ::testing::internal::CaptureStderr();
  std::shared_ptr<const ClientRiverIndex> a, b;
  // Two threads compete for the first load. Equal pointers and a single printed line together show
  // that it ran once.
  std::thread other([&] { b = cell.get(); });
  a = cell.get();
  // The join must come before b and the captured output are read.
  other.join();
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, b) << "one index for every caller";
  EXPECT_EQ(err, "[fiumi] caricati 2 fiumi, 1 bucket\n");
  ASSERT_TRUE(cell.try_get().has_value());
  EXPECT_EQ(*cell.try_get(), a);
}

TEST(ClientRiverIndex, EmptyFileGivesAnEmptyIndexAndAMissingFileNone) {
  core::TestDir dir;
  ASSERT_TRUE(core::write_file_atomic(dir.path() / "rivers.riv", *core::encode_rivers({}, 1)).ok());
  ::testing::internal::CaptureStderr();
  auto empty = load_client_river_index(dir.path());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[fiumi] caricati 0 fiumi, 0 bucket\n");
  // A file without rivers is a successful load, so the result is an empty index and not null.
  ASSERT_NE(empty, nullptr);
  EXPECT_TRUE(empty->rivers.empty());

  RiverIndexCell missing(dir.path() / "nowhere");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(missing.get(), nullptr);
  const std::string err = ::testing::internal::GetCapturedStderr();
  // Searching backwards from position 0 tests for a prefix; the rest of the line depends on the
  // path and the error text.
  EXPECT_EQ(err.rfind("[fiumi] impossibile caricare ", 0), 0u) << err;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(missing.get(), nullptr) << "a failed load is final";
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  // The outer optional is set because the load has finished; the null inside it says that it
  // failed.
  ASSERT_TRUE(missing.try_get().has_value());
  EXPECT_EQ(*missing.try_get(), nullptr);
}

}  // namespace
}  // namespace quarn::plugins::rivers
