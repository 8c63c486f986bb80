/*
 * Checks which units, buildings, felled trees and veins a client is told about, and in which
 * messages. The tests fill a WorldState by hand, join TestClients, trigger sending and compare the
 * ids drained from the clients' queues. Sending has two paths: send_visible_world sweeps the world
 * and sends the difference from what a client already knows, while the push functions send given
 * units at once. Both depend on the client's known_units, so the order of sends and drains inside
 * a test matters: a later sweep is judged against what the earlier ones delivered. Two tests use
 * 160 clients to bring in work shared among threads.
 */
#include "quarn/server/view_updates.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "quarn/core/cube.hpp"
#include "quarn/protocol/balance/state.hpp"
#include "quarn/protocol/geometry.hpp"
#include "quarn/server/buildings.hpp"
#include "quarn/server/move_orders.hpp"
#include "quarn/server/settlements.hpp"
#include "quarn/server/unit_orders.hpp"
#include "quarn/server/world_geometry.hpp"
#include "test_inbox.hpp"

namespace quarn::server {
namespace {

using protocol::ServerMsg;
using protocol::UnitKind;
using testing::TestClient;

const PlayerId kMe{1}, kOther{2}, kMate{3};

// The point `units` planet units from p along the great circle of its tangent axis t1.
Vec3d beside(const Vec3d& p, double units) {
  // Arc length over radius gives the angle in radians. Because t1 is perpendicular to p, cos(a) *
  // p + sin(a) * t1 lies exactly that angle away from p. Points made from the same p share one
  // great circle, so their distances subtract: beside(p, 3000) and beside(p, 1500) are 1500 apart.
  const double a = units / kPlanet;
  return unit(std::cos(a) * unit(p) + std::sin(a) * core::tangent_frame(unit(p)).t1);
}

const Vec3d kHere = unit(Vec3d(0.3, 0.2, 1.0));
const Vec3d kFar = unit(Vec3d(-0.3, 0.2, -1.0));

// Flattens unit and building records into one list in arrival order. Comparing the whole list
// therefore also pins the order of the messages, and a record that is sent twice shows up twice.
std::vector<std::uint64_t> ids_of(const std::vector<ServerMsg>& msgs) {
  std::vector<std::uint64_t> out;
  for (const auto& m : msgs) {
    if (const auto* u = std::get_if<ServerMsg::Units>(&m.value)) {
      for (const auto& r : u->records) out.push_back(r.id);
    }
    if (const auto* b = std::get_if<ServerMsg::Buildings>(&m.value)) {
      for (const auto& r : b->records) out.push_back(r.id);
    }
  }
  return out;
}

// The counterpart of ids_of for messages that carry bare ids, such as UnitsGone or TreesFelled.
// Several messages of the type are joined in arrival order, so splitting a list over messages does
// not change the result, but a wrong order or a repeated id does.
template <typename Msg>
std::vector<std::uint64_t> listed(const std::vector<ServerMsg>& msgs) {
  std::vector<std::uint64_t> out;
  for (const auto& m : msgs) {
    if (const auto* l = std::get_if<Msg>(&m.value)) out.insert(out.end(), l->ids.begin(), l->ids.end());
  }
  return out;
}

protocol::UnitRecord unit_with_points(std::uint64_t id, std::size_t points) {
  protocol::UnitRecord u;
  u.id = id;
  u.route.points.assign(points, kHere);
  return u;
}

// A batch closes before the unit that would take it over a limit. With {8000, 8000, 8000} two
// units make 16000 points and a third would make 24000, hence {2, 1}. Exactly 20000 still fits,
// but one more point starts a new message. A unit of 25000 points is over the limit by itself and
// travels alone instead of being dropped or split. No units give no message at all.
TEST(ViewUpdates, UnitBatchesCloseAt1500UnitsOr20000PathPoints) {
  struct Case {
    std::vector<std::size_t> points;  // per unit
    std::vector<std::size_t> batches;  // units per message
  };
  const std::vector<Case> cases = {
      {std::vector<std::size_t>(3001, 1), {1500, 1500, 1}},
      {{8000, 8000, 8000}, {2, 1}},
      {{10, 25000, 10}, {1, 1, 1}},
      {{20000, 1}, {1, 1}},
      {{}, {}},
  };
  for (const auto& c : cases) {
    std::vector<protocol::UnitRecord> units;
    for (std::size_t i = 0; i < c.points.size(); ++i) units.push_back(unit_with_points(i + 1, c.points[i]));
    std::vector<std::size_t> sizes;
    for (const auto& m : batch_units(std::move(units))) sizes.push_back(std::get<ServerMsg::Units>(m.value).records.size());
    EXPECT_EQ(sizes, c.batches) << c.points.size();
  }
}

// A world with one client, kMe, looking at kHere from a zoom of 500 and owning a territory of
// radius 5000 around the same point. Tests change the focus, zoom or radius afterwards through w,
// where the sweep reads them.
struct ViewWorld {
  WorldState w{ServerConfig{}};
  TestClient me;
  ViewWorld() {
    auto& c = me.join(w, kMe);
    c.focus = kHere;
    c.zoom = 500.0f;
    w.territories[kMe] = Territory{kHere, 5000.0};
  }
  std::uint64_t unit_at(const PlayerId& owner, const Vec3d& at, UnitKind kind = UnitKind::Soldier) {
    return spawn_unit(w, owner, kind, protocol::single_point_path(at)).id;
  }
  std::uint64_t building_at(const PlayerId& owner, const Vec3d& at) {
    NewBuilding b;
    b.owner = owner;
    b.kind = protocol::BuildingKind::House;
    b.position = at;
    return insert_building(w, std::move(b)).id;
  }
};

TEST(ViewUpdates, SweepSendsWhatEntersAndWhatLeavesAClientsView) {
  ViewWorld v;
  const auto own_far = v.unit_at(kMe, kFar);
  const auto near = v.unit_at(kOther, beside(kHere, 2000));
  // 2700 is well inside the territory's 5000, yet this unit must not be sent: the territory does
  // not stretch the view around the focus, which lies between the 2000 of `near` and this
  // distance.
  const auto beyond = v.unit_at(kOther, beside(kHere, 2700));
  const auto house = v.building_at(kOther, beside(kHere, 100));
  v.building_at(kOther, kFar);
  send_visible_world(v.w);
  auto got = v.me.drain();
  // The ids are expected in ascending order within the units, whichever of the two was spawned
  // first, and the units come before the building. own_far is on the other side of the planet and
  // is sent because the client owns it.
  EXPECT_EQ(ids_of(got), (std::vector<std::uint64_t>{std::min(own_far, near), std::max(own_far, near), house}));
  (void)beyond;

  send_visible_world(v.w);
  EXPECT_TRUE(v.me.drain().empty()) << "only changes travel";

  // The route is changed directly in the state, with no announcement, so the sweep has to notice
  // the departure by itself. The unit lands where own_far stands, which also shows that an own
  // soldier does not open a view around it.
  v.w.units.at(near).route = protocol::single_point_path(kFar);
  remove_building(v.w, house);
  send_visible_world(v.w);
  got = v.me.drain();
  EXPECT_EQ(listed<ServerMsg::UnitsGone>(got), std::vector<std::uint64_t>{near});
  EXPECT_EQ(listed<ServerMsg::BuildingsGone>(got), std::vector<std::uint64_t>{house});
  EXPECT_TRUE(ids_of(got).empty());

  // Without a viewpoint a client keeps its own units and nothing else.
  auto& blind = v.w.clients.at(kMe);
  // The sweep before has already withdrawn `near` and the house, so own_far is all the client
  // still knows. The empty drain then means that no UnitsGone is sent for an own unit when the
  // viewpoint disappears.
  blind.focus.reset();
  v.w.territories.clear();
  send_visible_world(v.w);
  EXPECT_TRUE(v.me.drain().empty());
  EXPECT_EQ(v.w.clients.at(kMe).known_units, IdSet{own_far});
}

// A position computed from such a route is NaN, and every ordered comparison with NaN is false. A
// distance check phrased as "too far away" would let the unit through, so it has to be kept out
// before the view buckets are filled.
TEST(ViewUpdates, AUnitWithABrokenRouteIsSeenByNobody) {
  ViewWorld v;
  const auto seen = v.unit_at(kOther, beside(kHere, 10));
  const auto broken = v.unit_at(kOther, beside(kHere, 20));
  const double nan = std::numeric_limits<double>::quiet_NaN();
  v.w.units.at(broken).route = protocol::Route{{Vec3d(nan, 0.0, 1.0), Vec3d(0.0)}, 0.0, nan};
  v.w.game_time = 100.0;
  send_visible_world(v.w);
  EXPECT_EQ(ids_of(v.me.drain()), std::vector<std::uint64_t>{seen});
  for (const auto& [id, p] : v.w.unit_positions) EXPECT_NE(id, broken) << "never in a view bucket";
  // Both units belong to the player who asks, and both are named in the request, so the broken
  // position is the only thing that can reduce the result to one.
  EXPECT_TRUE(movable_units(v.w, kOther, {seen, broken}, kHere, 100.0).size() == 1u)
      << "nor among the units a formation is spread over";
}

// Records a felled tree in both places that hold it: the map with the time of felling and the
// spatial index. The index gets the centre of the tree's cell rather than `at`, so a test that
// works out which trees are in view must measure from the centre too. The caller avoids felling
// the same cell twice.
void fell(WorldState& w, const Vec3d& at) {
  const std::uint64_t tree = core::cell_id_at(at, 16384);
  w.felled_trees[tree] = w.game_time;
  index_felled_tree(w, tree, *core::cell_center_dir(tree));
}

// Trees and veins need two things at once: a zoom close enough and a position inside one of the
// player's zones. The tree at 150 is near the focus but outside the radius of 140, so only the one
// at 50 may arrive.
TEST(ViewUpdates, FelledTreesAndMinedVeinsOnlyReachZoomedInClientsOnce) {
  ViewWorld v;
  v.w.territories[kMe].radius = 140.0;  // a zone small enough to be searched cell by cell
  v.unit_at(kMe, kHere);
  const std::uint64_t tree = core::cell_id_at(beside(kHere, 50), 16384);
  fell(v.w, beside(kHere, 50));
  fell(v.w, beside(kHere, 150));  // outside the zone
  // Far away, in more grid cells than the zone covers.
  const core::TangentFrame far = core::tangent_frame(kFar);
  // 30 by 30 steps of 40 units give 900 trees around kFar. They make the index large compared with
  // the small zone and must not show up in any message.
  for (double a = 0; a < 30; ++a)
    for (double b = 0; b < 30; ++b) fell(v.w, unit(kFar + (a * far.t1 + b * far.t2) * (40.0 / kPlanet)));
  for (std::uint64_t id : {11u, 12u}) {
    core::Vein vein;
    vein.id = id;
    // The ids 11 and 12 put the veins 41 and 42 units from kHere, both inside the zone, so only
    // the remaining amount tells them apart.
    vein.position = beside(kHere, 30.0 + id);
    v.w.veins[id] = vein;
  }
  // An amount of zero is reported as an exhausted vein and left out of VeinAmounts. The vein with
  // 7 left is listed there as {12, 7}.
  v.w.vein_remaining[11] = 0;
  v.w.vein_remaining[12] = 7;

  // From this zoom neither list may be sent. The sweep must not mark the trees and veins as
  // delivered either, or the closer sweep below would find nothing new to send.
  v.w.clients.at(kMe).zoom = 5000.0f;
  send_visible_world(v.w);
  auto got = v.me.drain();
  EXPECT_TRUE(listed<ServerMsg::TreesFelled>(got).empty());
  EXPECT_TRUE(listed<ServerMsg::VeinsExhausted>(got).empty());

  v.w.clients.at(kMe).zoom = 500.0f;
  send_visible_world(v.w);
  got = v.me.drain();
  EXPECT_EQ(listed<ServerMsg::TreesFelled>(got), std::vector<std::uint64_t>{tree});
  EXPECT_EQ(listed<ServerMsg::VeinsExhausted>(got), std::vector<std::uint64_t>{11});
  const auto amounts = std::find_if(got.begin(), got.end(), [](const auto& m) {
    return std::holds_alternative<ServerMsg::VeinAmounts>(m.value);
  });
  ASSERT_NE(amounts, got.end());
  EXPECT_EQ(std::get<ServerMsg::VeinAmounts>(amounts->value).amounts,
            (std::vector<protocol::VeinAmount>{{12, 7}}));
  send_visible_world(v.w);
  EXPECT_TRUE(v.me.drain().empty());
}

// The parameter is the number of trees to scatter over the planet before the first sweep.
class SpectatorTrees : public ::testing::TestWithParam<int> {};

TEST_P(SpectatorTrees, ZoomedInSpectatorGetsExactlyTheFelledTreesOfItsView) {
  WorldState w{ServerConfig{}};
  TestClient spectator;
  auto& c = spectator.join(w, kOther);
  c.spectator = true;
  c.focus = kHere;
  c.zoom = 100.0f;
  spawn_unit(w, kMe, UnitKind::Soldier, protocol::single_point_path(kFar));
  // Trees felled all over the planet: the whole-sphere zone would need
  // millions of lattice points; only those within 2600 of the view travel.
  std::vector<std::uint64_t> expected;
  // With fewer felled trees the index is walked once; with many, the view's own disc.
  const int count = GetParam();
  // Sines and cosines of unrelated multiples of i scatter the points without random numbers, so a
  // run can be repeated exactly. Two points may fall into the same cell; the check skips the
  // second so that a tree is indexed once.
  for (int i = 0; i < count; ++i) {
    const double t = i * 0.618;
    const Vec3d p = unit(Vec3d(std::sin(t * 3.1), std::cos(t * 1.7), std::sin(t * 0.9 + 1.0)));
    if (!w.felled_trees.contains(core::cell_id_at(p, 16384))) fell(w, p);
  }
  // Three trees that are certain to be in view, whatever the scatter yields. The one at 2590 tests
  // the rim and leaves ten units of margin to the limit of 2600.
  for (double d : {10.0, 900.0, 2590.0}) fell(w, beside(kHere, d));
  // The expected list comes from testing every felled tree against the focus, without the spatial
  // index, so it is independent of the lookup being tested. A larger dot product means a smaller
  // angle, hence >= for inside. The list is sorted because the ids must arrive in ascending order.
  for (const auto& [tree, at] : w.felled_trees) {
    if (core::dot3(*core::cell_center_dir(tree), kHere) >= 0.9792540125966852) expected.push_back(tree);
  }
  std::sort(expected.begin(), expected.end());
  ASSERT_GE(expected.size(), 3u);
  send_visible_world(w);
  EXPECT_EQ(listed<ServerMsg::TreesFelled>(spectator.drain()), expected);

  // Later sweeps send what is new to the view: nothing while nothing changes,
  // a tree felled since (without its own announcement), the trees of a view
  // moved elsewhere that the client does not know yet.
  send_visible_world(w);
  EXPECT_TRUE(listed<ServerMsg::TreesFelled>(spectator.drain()).empty());
  fell(w, beside(kHere, 1500));
  fell(w, beside(kFar, 100));
  send_visible_world(w);
  EXPECT_EQ(listed<ServerMsg::TreesFelled>(spectator.drain()),
            std::vector<std::uint64_t>{core::cell_id_at(beside(kHere, 1500), 16384)});
  // The old and the new view overlap, as 3000 is less than twice 2600. The tree at 1500 lies 1500
  // from either focus, so it is in both views and must not be sent again. Only trees inside the
  // new disc and outside the old one are due.
  const Vec3d moved = beside(kHere, 3000);
  w.clients.at(kOther).focus = moved;
  std::vector<std::uint64_t> entering;
  for (const auto& [tree, at] : w.felled_trees) {
    const Vec3d p = *core::cell_center_dir(tree);
    if (core::dot3(p, moved) >= 0.9792540125966852 && core::dot3(p, kHere) < 0.9792540125966852 &&
        tree != core::cell_id_at(beside(kHere, 1500), 16384))
      entering.push_back(tree);
  }
  std::sort(entering.begin(), entering.end());
  ASSERT_FALSE(entering.empty());
  send_visible_world(w);
  EXPECT_EQ(listed<ServerMsg::TreesFelled>(spectator.drain()), entering);
}
// Both runs are held to the same tree-by-tree expectation, so the two ways of searching have to
// agree with it and with each other.
INSTANTIATE_TEST_SUITE_P(ViewUpdates, SpectatorTrees, ::testing::Values(2000, 120000));

// The units belong to kMe, which is not among the joined clients, so a unit can reach a client
// only through its view.
TEST(ViewUpdates, AFullServersSweepSendsEachClientItsOwnView) {
  // Enough clients for the sweep to be shared out among threads, each looking
  // at one of 20 spots spread over the planet (neighbours take different
  // spots): each gets the unit and the felled tree of its spot, nothing else.
  WorldState w{ServerConfig{}};
  constexpr std::size_t kSpots = 20;
  std::vector<Vec3d> spots;
  std::vector<std::uint64_t> units, trees;
  for (std::size_t s = 0; s < kSpots; ++s) {
    // Spreads the spots evenly: z falls in steps of 0.1 from 0.95 to -0.95, r keeps the point on
    // the unit sphere, and each spot is turned by the golden angle from the one before. The spots
    // have to be far enough apart that no view reaches into the next one, or a client would get
    // more than one unit.
    const double z = 1.0 - (2.0 * static_cast<double>(s) + 1.0) / kSpots, r = std::sqrt(1.0 - z * z);
    const double a = 2.399963229728653 * static_cast<double>(s);
    spots.push_back(unit(Vec3d(r * std::cos(a), r * std::sin(a), z)));
    units.push_back(spawn_unit(w, kMe, UnitKind::Soldier, protocol::single_point_path(beside(spots[s], 20))).id);
    fell(w, beside(spots[s], 40));
    trees.push_back(core::cell_id_at(beside(spots[s], 40), 16384));
  }
  std::vector<TestClient> clients(160);
  for (std::size_t i = 0; i < clients.size(); ++i) {
    auto& c = clients[i].join(w, PlayerId{static_cast<std::uint8_t>(i), 1, 7});
    c.spectator = true;
    // 160 clients on 20 spots make eight per spot: clients 0, 20, 40 and so on share spot 0.
    // Neighbouring indexes differ, so a mix-up between clients handled one after the other would
    // show as a wrong id.
    c.focus = spots[i % kSpots];
    c.zoom = 100.0f;
  }
  send_visible_world(w);
  for (std::size_t i = 0; i < clients.size(); ++i) {
    const auto got = clients[i].drain();
    EXPECT_EQ(ids_of(got), std::vector<std::uint64_t>{units[i % kSpots]}) << "client " << i;
    EXPECT_EQ(listed<ServerMsg::TreesFelled>(got), std::vector<std::uint64_t>{trees[i % kSpots]}) << "client " << i;
  }
}

// Each client has a different reason to get the push or not: the owner looks elsewhere, the holder
// looks elsewhere but already knows the unit, the viewer only looks nearby, and the stranger has
// none of these.
TEST(ViewUpdates, PushedChangesReachOwnersHoldersAndViewersOnly) {
  WorldState w{ServerConfig{}};
  TestClient owner, viewer, holder, stranger;
  owner.join(w, kMe).focus = kFar;
  // A push reaches this focus at a distance of 2800, although the sweep test above keeps a unit at
  // 2700 out of view. The two paths do not share one limit.
  viewer.join(w, kOther).focus = beside(kHere, 2800);
  holder.join(w, kMate).focus = kFar;
  stranger.join(w, PlayerId{9}).focus = kFar;
  auto u = spawn_unit(w, kMe, UnitKind::Soldier, protocol::single_point_path(kHere));
  w.clients.at(kMate).known_units.insert(u.id);
  send_unit_update_in_view(w, u);
  for (auto* c : {&owner, &viewer, &holder}) EXPECT_EQ(ids_of(c->drain()), std::vector<std::uint64_t>{u.id});
  EXPECT_TRUE(stranger.drain().empty());
  // The push has to record the unit as known for the viewer. Later sends rely on that set to tell
  // what the client already has.
  EXPECT_TRUE(w.clients.at(kOther).known_units.contains(u.id));
}

// A batch of changed units large enough to be checked on several threads
// (200 units, 160 clients): every client gets exactly the frames it gets when
// the batch is checked on one thread, and learns the same units. The clients
// own units, know some of others' or look at spots, and a few see more of
// others' units than go out directly.
TEST(ViewUpdates, ALargePushedBatchReachesEachClientAsOnOneThread) {
  // Builds the same world from scratch on each call, with no random input, so the thread count is
  // the only difference between the two results.
  auto run = [](std::size_t threads) {
    WorldState w{ServerConfig{}};
    constexpr std::size_t kSpots = 20;
    std::vector<Vec3d> spots;
    std::vector<std::uint64_t> ids;
    std::vector<TestClient> clients(160);
    for (std::size_t i = 0; i < clients.size(); ++i) clients[i].join(w, PlayerId{static_cast<std::uint8_t>(i), 1, 1});
    for (std::size_t s = 0; s < kSpots; ++s) {
      const double z = 1.0 - (2.0 * static_cast<double>(s) + 1.0) / kSpots, r = std::sqrt(1.0 - z * z);
      const double a = 2.399963229728653 * static_cast<double>(s);
      spots.push_back(unit(Vec3d(r * std::cos(a), r * std::sin(a), z)));
      for (std::size_t k = 0; k < 10; ++k) {
        // Spot s is shared by ten owners starting at s * 7, so neighbouring spots have three
        // owners in common: 0 to 9 at the first, 7 to 16 at the second. The highest index is 19 *
        // 7 + 9 = 142, so clients 143 to 159 own nothing and depend on their focus or known units.
        const PlayerId owner{static_cast<std::uint8_t>((s * 7 + k) % 160), 1, 1};
        ids.push_back(spawn_unit(w, owner, UnitKind::Soldier,
                                 protocol::single_point_path(beside(spots[s], 10.0 * static_cast<double>(k))))
                          .id);
      }
    }
    for (std::size_t i = 0; i < clients.size(); ++i) {
      auto& c = w.clients.at(PlayerId{static_cast<std::uint8_t>(i), 1, 1});
      // The conditions overlap on purpose: client 15 has a focus and a known unit, client 3 only a
      // focus, client 5 only a known unit, and client 1 just what it owns. The drain that follows
      // discards whatever the setup queued, so that only the batch is compared.
      if (i % 3 == 0) c.focus = spots[i % kSpots];
      if (i % 5 == 0) c.known_units.insert(ids[(i * 13) % ids.size()]);
      (void)clients[i].drain();
    }
    send_units_as_they_stand(w, ids, threads);
    // Keeps the encoded bytes of each frame instead of decoded ids. The comparison thus also
    // covers the order of the frames and how the units are divided among them.
    std::vector<std::vector<std::vector<std::uint8_t>>> frames(clients.size());
    std::vector<IdSet> known;
    for (std::size_t i = 0; i < clients.size(); ++i) {
      while (auto f = clients[i].queue.receiver.try_next()) frames[i].push_back(**f);
      known.push_back(w.clients.at(PlayerId{static_cast<std::uint8_t>(i), 1, 1}).known_units);
    }
    return std::make_pair(frames, known);
  };
  const auto one = run(1);
  const auto shared = run(4);
  std::size_t reached = 0;
  for (std::size_t i = 0; i < one.first.size(); ++i) {
    EXPECT_EQ(shared.first[i], one.first[i]) << "client " << i;
    EXPECT_EQ(shared.second[i], one.second[i]) << "client " << i;
    if (!one.first[i].empty()) ++reached;
  }
  // Guards against an empty success: two runs that sent nothing would be equal as well.
  EXPECT_GT(reached, 100u) << "most clients get some of the batch";
}

// The zones come in a fixed order: the own territory, the own hall that is not a capital, the
// guild mate's settlements, then the own scouts. The mate's scout must add nothing; otherwise
// there would be six.
TEST(ViewUpdates, ZonesComeFromThePlayerItsGuildAndItsOwnScouts) {
  WorldState w{ServerConfig{}};
  w.territories[kMe] = Territory{kHere, 140.0};
  NewBuilding hall;
  hall.owner = kMe;
  hall.kind = protocol::BuildingKind::TownHall;
  hall.position = beside(kHere, 1000);
  insert_building(w, hall);
  hall.capital = true;  // a capital adds no zone of its own
  hall.position = beside(kHere, 30);
  insert_building(w, hall);
  // A guild mate without territory or halls: its settlements' circles, ascending.
  w.guild_of[kMe] = 1;
  w.guild_of[kMate] = 1;
  w.guilds[1] = Guild{1, "Lega", kMe, {kMe, kMate}, {}};
  // Inserted as 7 and then 3, so the ascending order in the result cannot come from the order of
  // insertion. The id doubles as the distance from kFar, which lets the checks below recognise
  // each circle by its centre.
  for (std::uint64_t id : {7u, 3u}) {
    Settlement s;
    s.owner = kMate;
    s.center = beside(kFar, static_cast<double>(id));
    w.settlements[id] = s;
    w.buildings_by_owner[kMate].insert(id);
  }
  spawn_unit(w, kMe, UnitKind::Scout, protocol::single_point_path(kFar));
  spawn_unit(w, kMate, UnitKind::Scout, protocol::single_point_path(kHere));
  const auto zones = view_zones_of(w, kMe);
  ASSERT_EQ(zones.size(), 5u);
  // A zone stores the cosine of its angular radius, so a direction is inside when its dot product
  // with the centre reaches the threshold. A wider zone has a smaller threshold.
  EXPECT_NEAR(zones[0].threshold, std::cos(140.0 / kPlanet), 1e-15);
  EXPECT_NEAR(core::dot3(zones[1].direction, beside(kHere, 1000)), 1.0, 1e-12);
  // A dot product 1e-12 short of 1 is an angle of about 1.4e-6 radians, tight enough to tell the
  // centre at 3 units from the one at 7.
  EXPECT_NEAR(core::dot3(zones[2].direction, beside(kFar, 3)), 1.0, 1e-12);
  EXPECT_NEAR(core::dot3(zones[3].direction, beside(kFar, 7)), 1.0, 1e-12);
  const double vision = protocol::balance::current_balance()->people.scout_vision_gu;
  EXPECT_NEAR(zones[4].threshold, std::cos(vision / kPlanet), 1e-15);
  // The dot product of two unit vectors is never below -1, so a threshold of -2 admits every
  // direction, with room for rounding.
  EXPECT_EQ(spectator_zones().front().threshold, -2.0);
}

}  // namespace
}  // namespace quarn::server
