/*
 * Tests the life of felled trees in the world state: a felling is stored as a game time under the
 * tree's cell id and indexed by a grid cell that groups trees, and regrowth later hands back the
 * trees that are due. An infinite felling time marks a tree that does not return; regrowth sets it
 * on due trees close to a town hall or on blocked ground. The tests pass game times in by hand, so
 * no clock has to run and limits can be hit to the second.
 */
#include "quarn/server/felled_trees.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "quarn/core/cube.hpp"
#include "quarn/server/nav/walkability.hpp"
#include "quarn/server/persistence.hpp"
#include "sim_fixture.hpp"
#include "test_inbox.hpp"

namespace quarn::server {
namespace {

using protocol::BuildingKind;
using protocol::ServerMsg;

using testing::beside;

const PlayerId kMe{1};
// Used as a felling time, infinity puts the regrowth moment out of reach of any game time.
constexpr double kForever = std::numeric_limits<double>::infinity();

// Days times 86400 seconds, read from the balance in force at each call; two days would give
// 172800.
double regrow_secs() { return protocol::balance::current_balance()->world.tree_regrow_days * 86400.0; }

std::uint64_t tree_at(const Vec3d& p) { return fine_cell(p); }

TEST(FelledTrees, FellingRecordsOnceAndLeavesTreesGoneForGood) {
  WorldState w{ServerConfig{}};
  const Vec3d p = unit(Vec3d(0.2, 0.1, 1.0));
  const std::uint64_t tree = tree_at(p), gone = tree_at(unit(Vec3d(0.3, 0.1, 1.0)));
  fell_tree(w, tree, 100.0);
  fell_tree(w, tree, 250.0);
  EXPECT_EQ(w.felled_trees.at(tree), 250.0) << "felled again: the new time";
  EXPECT_EQ(w.felled_tree_cells.at(grid626_cell(*core::cell_center_dir(tree))).size(), 1u) << "indexed once";
  // Written straight into the table, past fell_tree, so the index knows nothing of this tree; the
  // count of 1 below then shows that felling it again adds no entry.
  w.felled_trees[gone] = kForever;
  fell_tree(w, gone, 300.0);
  EXPECT_EQ(w.felled_trees.at(gone), kForever);
  EXPECT_EQ(w.felled_tree_cells.size(), 1u) << "a tree gone for good is not indexed again";
  // The wait counts from the second felling at 250. At this moment the first one, at 100, would
  // have been due for 149 seconds already.
  EXPECT_FALSE(tree_standing(w, tree, 250.0 + regrow_secs() - 1.0));
  EXPECT_TRUE(tree_standing(w, tree, 250.0 + regrow_secs())) << "exactly the regrowth time";
  EXPECT_FALSE(tree_standing(w, gone, 1e18));
  EXPECT_TRUE(tree_standing(w, tree_at(unit(Vec3d(-1, 0, 0))), 0.0)) << "never felled";
}

TEST(FelledTrees, RegrowthSparesBuiltOverGroundAndTheSurroundingsOfTownHalls) {
  testing::SimWorld sw;
  // Ten periods in, so that now minus felled_ago stays positive: a tree due exactly was felled at
  // nine periods.
  const double now = 10 * regrow_secs();
  struct Case {
    const char* label;
    double felled_ago;
    double angle;  // where around the hall
    double distance;
    bool regrows;
    bool forever;
  };
  // 39 and 41 bracket the distance at which a hall stops keeping trees away; 60 and 80 lie well
  // outside it, so there only the blocked ground or the time decides. The order matters: trees[i]
  // belongs to cases[i], and index 4 is blocked by hand.
  const Case cases[] = {
      {"due exactly", regrow_secs(), 0.5, 80.0, true, false},
      {"a second early", regrow_secs() - 1.0, 1.0, 80.0, false, false},
      {"39 from a hall", regrow_secs(), 1.5, 39.0, false, true},
      {"41 from a hall", regrow_secs(), 2.0, 41.0, true, false},
      {"on built-over ground", regrow_secs(), 2.5, 60.0, false, true},
  };
  sw.hall(kMe, sw.home);
  const std::uint64_t store = sw.building(kMe, BuildingKind::Warehouse, beside(sw.home, 3.5, 90.0));
  const Vec3d by_store = beside(sw.with([&](WorldState& w) { return w.buildings.at(store).at; }), 0.0, 10.0);
  std::vector<std::uint64_t> trees;
  {
    WorldGuard w(*sw.world);
    w->game_time = now;
    for (const Case& c : cases) {
      trees.push_back(tree_at(beside(sw.home, c.angle, c.distance)));
      fell_tree(*w, trees.back(), now - c.felled_ago);
    }
    trees.push_back(tree_at(by_store));  // a warehouse does not keep trees away
    fell_tree(*w, trees.back(), 0.0);
  }
  // Has to come before regrow_trees, which learns from this grid that the ground is built over. At
  // 60 from the hall nothing else would hold this tree back.
  nav::block_cells(*sw.nav, std::vector<std::uint64_t>{trees[4]});
  WorldGuard w(*sw.world);
  const auto regrown = regrow_trees(*w, *sw.nav, now);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    EXPECT_EQ(std::count(regrown.begin(), regrown.end(), trees[i]), c.regrows ? 1 : 0) << c.label;
    EXPECT_EQ(w->felled_trees.contains(trees[i]), !c.regrows) << c.label;
    if (c.forever) {
      EXPECT_EQ(w->felled_trees.at(trees[i]), kForever) << c.label;
    }
  }
  EXPECT_EQ(std::count(regrown.begin(), regrown.end(), trees.back()), 1);
  EXPECT_TRUE(w->overlays_dirty) << "trees gone for good are saved";
  // A regrown tree must leave the index as well as the table; its grid cell may be gone altogether
  // or remain with other trees.
  for (const std::uint64_t t : regrown) {
    const auto cell = w->felled_tree_cells.find(grid626_cell(*core::cell_center_dir(t)));
    EXPECT_TRUE(cell == w->felled_tree_cells.end() ||
                std::find(cell->second.begin(), cell->second.end(), t) == cell->second.end());
  }
  nav::unblock_cells(*sw.nav, std::vector<std::uint64_t>{trees[4]});
  // Freeing the ground does not bring its tree back, since the first call already made its felling
  // time infinite. At twenty periods the tree that was a second early is long due.
  EXPECT_TRUE(regrow_trees(*w, *sw.nav, now * 2).size() == 1u) << "only the early tree; the others stay gone";
}

TEST(FelledTrees, ABurstOfRegrowthsIsSpreadOverStepsOldestFirst) {
  testing::SimWorld sw;
  const std::size_t n = kMaxRegrowthsPerStep + 10;
  std::vector<std::uint64_t> trees;
  WorldGuard w(*sw.world);
  // Far from any hall, on one face, felled one second apart: the newest first.
  for (std::size_t k = 0; k < n; ++k) {
    trees.push_back(core::pack_cell_id(2, 100 + static_cast<std::uint32_t>(k % 4000), 9000 + static_cast<std::uint32_t>(k / 4000)));
    // Tree k is felled at n - k, so the first has time n and the last time 1. Insertion order is
    // the reverse of the expected order, which must therefore come from the times.
    fell_tree(*w, trees.back(), static_cast<double>(n - k));
  }
  const std::uint64_t refelled = trees.front(), late = trees.back();
  fell_tree(*w, refelled, 5.0 * regrow_secs());  // felled again: its first entry no longer counts
  // The first felling of refelled, at time n, would fall due exactly now, so an outdated entry
  // that still counted would show up in the results.
  const double now = regrow_secs() + static_cast<double>(n);
  const auto first = regrow_trees(*w, *sw.nav, now);
  ASSERT_EQ(first.size(), kMaxRegrowthsPerStep);
  EXPECT_EQ(first.front(), late) << "felled earliest, regrown first";
  EXPECT_EQ(std::count(first.begin(), first.end(), refelled), 0);
  const auto second = regrow_trees(*w, *sw.nav, now);
  // Of the limit plus 10 trees one was felled again, which leaves 9 for this call.
  EXPECT_EQ(second.size(), n - 1 - kMaxRegrowthsPerStep) << "the rest on the next call";
  EXPECT_EQ(std::count(second.begin(), second.end(), refelled), 0);
  EXPECT_TRUE(regrow_trees(*w, *sw.nav, now).empty());
  EXPECT_TRUE(w->felled_trees.contains(refelled));
  // Felled at five periods, so due exactly at six.
  EXPECT_EQ(regrow_trees(*w, *sw.nav, 6.0 * regrow_secs()), std::vector<std::uint64_t>{refelled});
}

TEST(FelledTrees, TreesOfALoadedTableGrowBackToo) {
  testing::SimWorld sw;
  const std::uint64_t tree = core::pack_cell_id(2, 300, 9000), gone = core::pack_cell_id(2, 310, 9000);
  WorldGuard w(*sw.world);
  w->felled_trees = {{tree, 0.0}, {gone, kForever}};
  // The table was assigned without fell_tree, which indexes as it records, so the index has to be
  // built from the table before regrowth can find the trees.
  rebuild_felled_tree_index(*w);
  EXPECT_EQ(regrow_trees(*w, *sw.nav, regrow_secs()), std::vector<std::uint64_t>{tree});
  EXPECT_EQ(w->felled_trees.at(gone), kForever);
}

TEST(FelledTrees, AHallAcrossAFaceEdgeKeepsTreesAwayToo) {
  testing::SimWorld sw;
  const Vec3d edge = unit(Vec3d(1.0, 0.2, 1.0));  // between the +x and +z faces
  const core::TangentFrame f = core::tangent_frame(edge);
  // Along the direction that crosses the edge, the hall on one face, the trees on the other.
  const Vec3d across = unit(Vec3d(1.0, 0.0, -1.0));
  // Expresses the direction as an angle in the tangent frame, t1 at zero and t2 at a quarter turn,
  // which is the form beside takes.
  const double angle = std::atan2(core::dot3(across, f.t2), core::dot3(across, f.t1));
  const Vec3d hall_at = beside(edge, angle, 5.0);
  sw.hall(kMe, hall_at);
  // Half a turn from the hall's direction: the hall lies 5 past the edge, so a tree 39 from it
  // stands about 34 beyond the edge on the other side. The one at 42 is just out of the hall's
  // reach.
  const std::uint64_t near = tree_at(beside(hall_at, angle + 3.14159265358979, 39.0));
  const std::uint64_t far = tree_at(beside(hall_at, angle + 3.14159265358979, 42.0));
  ASSERT_NE(core::cell_face(near), core::cell_face(grid626_cell(hall_at))) << "the trees stand on the other face";
  WorldGuard w(*sw.world);
  fell_tree(*w, near, 0.0);
  fell_tree(*w, far, 0.0);
  const auto regrown = regrow_trees(*w, *sw.nav, 10 * regrow_secs());
  EXPECT_EQ(regrown, std::vector<std::uint64_t>{far});
  EXPECT_EQ(w->felled_trees.at(near), kForever);
}

TEST(FelledTrees, RegrownTreesReachZoomedInClientsThatSeeThem) {
  testing::SimWorld sw;
  testing::TestClient near, far_out, unzoomed, anywhere;
  std::vector<std::uint64_t> trees;
  // Cells of a grid 100 wide; 9001 fill two messages of 4000 ids and leave 1001 for a third.
  for (std::uint32_t i = 0; i < 9001; ++i) {
    trees.push_back(nav::pack_cell(sw.fx.cell(static_cast<int>(i % 100), static_cast<int>(i / 100))));
  }
  WorldGuard w(*sw.world);
  // A direction with the cosine of an angular radius: 300 along the ground divided by kPlanet
  // gives the angle.
  const Zone vision{sw.home, std::cos(300.0 / kPlanet)};
  auto join = [&](testing::TestClient& c, std::uint8_t id, std::optional<float> zoom, bool viewpoint) {
    auto& cc = c.join(*w, PlayerId{id});
    cc.zoom = zoom;
    cc.zones = {vision};
    if (viewpoint) cc.focus = beside(sw.home, 0.0, 5000.0);  // too far for any tree
    cc.known_felled_trees.insert(trees[0]);
  };
  join(near, 1, 800.0f, false);
  join(far_out, 2, 1500.0f, false);
  join(unzoomed, 3, std::nullopt, false);
  // Same zoom and vision as near, so the distant focus alone can account for its empty inbox.
  join(anywhere, 4, 800.0f, true);
  send_regrown_trees(*w, trees);
  std::vector<std::size_t> sizes;
  for (const auto& m : near.drain_of<ServerMsg::TreesRegrown>()) sizes.push_back(m.ids.size());
  EXPECT_EQ(sizes, (std::vector<std::size_t>{4000, 4000, 1001})) << "without a viewpoint only the discs count";
  EXPECT_TRUE(far_out.drain().empty()) << "zoomed out beyond 1200";
  EXPECT_TRUE(unzoomed.drain().empty()) << "no zoom reported";
  EXPECT_TRUE(anywhere.drain().empty()) << "beyond 2600 of its viewpoint";
  EXPECT_FALSE(w->clients.at(PlayerId{1}).known_felled_trees.contains(trees[0])) << "regrown: no longer felled";
}

}  // namespace
}  // namespace quarn::server
