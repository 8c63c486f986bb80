/*
 * Checks the queries from the coarsest to the finest: bucket candidates, nearest segment, rivers
 * near a tile, and finally the river test built on them. Expected ids depend on the order in which
 * rivers are passed to the index build, and distances are measured from points set beside a
 * segment by a known number of planet units.
 */
#include "world/rivers/river_queries.hpp"

#include <gtest/gtest.h>

#include "planet_fixture.hpp"
#include "world/rivers/on_river.hpp"

namespace quarn::plugins::rivers {
namespace {

using testing::at;
using testing::straight_river;

// Moves p sideways on the planet by the given units and projects the result back to a unit vector,
// the form is_on_river expects. A negative distance goes to the other side.
core::Vec3d towards(const core::Vec3d& p, const core::Vec3d& side, double units) {
  return core::normalize_or_zero(p * core::PLANET_RADIUS + side * units);
}

TEST(RiverCandidates, LookAtTheThreeByThreeBucketsFromLevelFive) {
  // Rivers in buckets (10, 10), (11, 10), (13, 10) of face 2.
  const auto r0 = straight_river(2, 10.5 / 32, 10.5 / 32, 10.6 / 32, 10.5 / 32, 2, 10.0f);
  const auto r1 = straight_river(2, 11.5 / 32, 10.5 / 32, 11.6 / 32, 10.5 / 32, 2, 10.0f);
  const auto r2 = straight_river(2, 13.5 / 32, 10.5 / 32, 13.6 / 32, 10.5 / 32, 2, 10.0f);
  // Passed in reverse, so r2 has id 0, r1 id 1 and r0 id 2. The expected lists therefore show
  // sorting by id and not by place.
  const ClientRiverIndex index = build_client_river_index(std::vector{r2, r1, r0});
  struct Case {
    core::TileKey tile;
    std::vector<std::uint32_t> ids;
  };
  for (const Case& c : {
           Case{{10, 10, 2, 5}, {1, 2}},                                // own bucket and its right neighbour
           Case{{12, 10, 2, 5}, {0, 1}}, Case{{44, 40, 2, 7}, {1, 2}},  // level 7: bucket (11, 10)
           Case{{5, 5, 2, 4}, {}},                                      // below level 5: none
           Case{{10, 10, 3, 5}, {}},                                    // another face
       }) {
    EXPECT_EQ(river_candidates_for_tile(index, c.tile), c.ids) << c.tile.x << "," << c.tile.y << " L" << +c.tile.level;
  }
}

TEST(NearestSegment, StrictLimitAndClosestSegment) {
  const std::vector<core::Vec3d> pts{at(4, 0.5, 0.5), at(4, 0.51, 0.5), at(4, 0.52, 0.5)};
  const core::Vec3d mid = core::normalize_or_zero(pts[1] + pts[2]);
  // Perpendicular to both the segment and the radius, so moving along it changes the distance but
  // leaves t at the middle.
  const core::Vec3d up = core::normalize_or_zero(core::cross3(pts[2] - pts[1], mid));
  const core::Vec3d q = mid * core::PLANET_RADIUS + up * 3.0;
  const SegmentHit hit = nearest_segment(pts, q, 10.0);
  ASSERT_TRUE(hit.found);
  EXPECT_EQ(hit.segment, 1u);
  // The segment is a chord that runs slightly below the sphere on which mid lies, so the distance
  // comes out a little above 3.
  EXPECT_NEAR(hit.distance, 3.0, 0.05);
  EXPECT_NEAR(hit.t, 0.5, 0.01);
  EXPECT_NEAR(core::length3(hit.direction), 1.0, 1e-9);
  EXPECT_FALSE(nearest_segment(pts, q, hit.distance).found) << "the limit itself is not below the limit";
  EXPECT_FALSE(nearest_segment(std::span(pts).first(1), q, 1e9).found) << "one point is no segment";
}

TEST(RiversNearTile, KeepOnlyRiversCloseToTheTileCentreInIdOrder) {
  const core::TileKey tile{40, 40, 4, 6};  // bucket (20, 20); side about 312 units
  const double s = 1.0 / 64;
  // Given twice to the index below, to show that equal rivers keep separate ids and that both
  // survive.
  const auto inside = straight_river(4, 40.2 * s, 40.5 * s, 40.8 * s, 40.5 * s, 3, 10.0f);
  // In a neighbouring bucket (and so a candidate) but two tiles away.
  const auto far = straight_river(4, 42.6 * s, 40.5 * s, 42.9 * s, 40.5 * s, 3, 10.0f);
  const ClientRiverIndex index = build_client_river_index(std::vector{far, inside, inside});
  EXPECT_EQ(river_candidates_for_tile(index, tile), (std::vector<std::uint32_t>{0, 1, 2}));
  // The limit is about 248 units, while the far river starts 2.1 tiles from the centre, about 655
  // units away.
  EXPECT_EQ(rivers_near_tile(index, tile, 2.0), (std::vector<std::uint32_t>{1, 2}));
}

TEST(OnRiver, HalfWidthFromTheLocalWidthWithinTheNominalOne) {
  // Nominal width 100 m: half-width 100 / 25 + 0.5 = 4.5 units.
  const auto r = straight_river(4, 0.40, 0.40, 0.41, 0.40, 2, 100.0f);
  const ClientRiverIndex index = build_client_river_index(std::vector{r});
  const auto& pts = index.rivers[0].points;
  const core::Vec3d mid = core::normalize_or_zero(pts[0] + pts[1]);
  const core::Vec3d side = core::normalize_or_zero(core::cross3(pts[1] - pts[0], mid));
  struct Case {
    double offset;
    bool on;
  };
  // 4.3 and 4.7 lie on either side of the half-width of 4.5, and the negative offset tests the
  // other bank.
  for (const Case& c : {Case{0.0, true}, Case{4.3, true}, Case{4.7, false}, Case{-4.3, true}, Case{20.0, false}}) {
    EXPECT_EQ(is_on_river(index, towards(mid, side, c.offset)), c.on) << c.offset;
  }

  // Per-point widths wider than the nominal one only count within the nominal half-width.
  auto wide = r;
  wide.width = 10.0f;  // nominal half-width 0.9
  wide.widths = {200.0f, 200.0f};
  const ClientRiverIndex wide_index = build_client_river_index(std::vector{wide});
  EXPECT_TRUE(is_on_river(wide_index, towards(mid, side, 0.5)));
  // 200 m alone would reach 200 / 25 + 0.5 = 8.5 units, so this point is within the local
  // half-width and is refused only by the nominal limit of 0.9.
  EXPECT_FALSE(is_on_river(wide_index, towards(mid, side, 3.0)));
}

TEST(OnRiver, SeesNeighbouringBucketsButNotOtherFaces) {
  // A river just across a bucket border (u = 8 / 32) from the query point.
  const auto r = straight_river(4, 8.0005 / 32, 0.3, 8.0005 / 32, 0.301, 2, 100.0f);
  const ClientRiverIndex index = build_client_river_index(std::vector{r});
  // The query falls in bucket 7 and the river in bucket 8, so only the neighbour search can find
  // it.
  EXPECT_TRUE(is_on_river(index, at(4, 7.9999 / 32, 0.3005)));
  // A river on face 0 along the edge it shares with face 4 (u = 1 of face 4).
  const auto edge = straight_river(0, 0.0001, 0.4, 0.0001, 0.401, 2, 100.0f);
  const ClientRiverIndex edge_index = build_client_river_index(std::vector{edge});
  // The point is in bucket 31 of its face; column 32 is skipped and the search does not go on to
  // the adjoining face, however near the river is.
  EXPECT_FALSE(is_on_river(edge_index, at(4, 0.99995, 0.4005)));
  EXPECT_TRUE(is_on_river(edge_index, at(0, 0.00005, 0.4005)));
  // An index without buckets answers false before any look-up.
  EXPECT_FALSE(is_on_river(ClientRiverIndex{}, at(0, 0.00005, 0.4005)));
}

}  // namespace
}  // namespace quarn::plugins::rivers
