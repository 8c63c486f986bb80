/*
 * Tests what clients are told about settlements. settlement_view builds the detailed row of one
 * settlement from the world, and send_settlement_views sends a client one list of the settlements
 * around its focus, as detailed rows or bare markers depending on its vision zones. A row reads
 * the counters of a dormant settlement and the villagers' orders of a live one, so the tests
 * arrange the world first and then compare the row or the inbox.
 */
#include "quarn/server/settlement_views.hpp"

#include <gtest/gtest.h>

#include <map>

#include "quarn/protocol/balance/lookups.hpp"
#include "quarn/server/unit_orders.hpp"
#include "quarn/server/view_updates.hpp"
#include "sim_fixture.hpp"
#include "test_inbox.hpp"

namespace quarn::server {
namespace {

using protocol::BuildingKind;
using protocol::Resource;
using protocol::ServerMsg;
using protocol::SettlementView;
using protocol::UnitOrder;
using testing::beside;

const PlayerId kMe{1}, kOther{2};

TEST(SettlementViews, VisionDecidesBetweenTheFullRowAndAMarker) {
  testing::SimWorld sw;
  testing::TestClient me;
  const Vec3d eye = sw.home;
  // The disc of radius 300 around the eye; settlements 139 and 141 beyond its edge.
  const std::uint64_t near = sw.hall(kOther, beside(eye, 0.0, 439.0));
  // Belongs to the watching player and still comes back as a marker: vision opens the detailed
  // row, ownership does not.
  const std::uint64_t far = sw.hall(kMe, beside(eye, 2.0, 441.0));
  const std::uint64_t mine = sw.hall(kMe, beside(eye, 4.0, 100.0));
  // Its id is not kept because it must not appear at all, not even as a marker, which leaves three
  // rows.
  sw.hall(kMe, beside(eye, 1.0, 2700.0));  // beyond view distance
  sw.with([&](WorldState& w) {
    auto& c = me.join(w, kMe);
    c.focus = eye;
    c.zones = {Zone{eye, std::cos(300.0 / kPlanet)}};
    return 0;
  });
  send_settlement_views(sw.world);
  const auto msgs = me.drain_of<ServerMsg::Settlements>();
  ASSERT_EQ(msgs.size(), 1u);
  const auto& views = msgs[0].views;
  ASSERT_EQ(views.size(), 3u);
  std::vector<std::uint64_t> ids;
  for (const auto& v : views) std::visit([&](const auto& r) { ids.push_back(r.id); }, v.value);
  EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
  for (const auto& v : views) {
    // Own names the detailed form, not the owner: the hall of kOther arrives as Own too.
    if (const auto* own = std::get_if<SettlementView::Own>(&v.value)) {
      EXPECT_TRUE(own->id == near || own->id == mine) << "another player's settlement in vision is detailed too";
    } else {
      const auto& marker = std::get<SettlementView::Foreign>(v.value);
      EXPECT_EQ(marker.id, far);
      EXPECT_EQ(marker.owner, kMe);
      EXPECT_EQ(marker.inner_radius, 40.0f);
      // The outer radius settles which form is sent. At 439 from the eye the near edge lies at
      // 299, inside the disc of 300; at 441 it lies at 301, outside.
      EXPECT_EQ(marker.outer_radius, 140.0f);
    }
  }
}

TEST(SettlementViews, EachClientGetsTheRowsOfItsOwnViewAsTheWorldHasThem) {
  // Clients at two spots and one looking at nothing: each list holds the rows
  // of its own view, a row seen from both spots is the same row, and the
  // client with nothing in view gets no list.
  testing::SimWorld sw;
  // The two spots are 4000 apart, past the view distance of 2600, so the halls close to one stay
  // out of the lists of the other.
  const Vec3d there = beside(sw.home, 1.0, 4000.0);
  const std::uint64_t here_hall = sw.hall(kMe, beside(sw.home, 0.0, 100.0));
  const std::uint64_t shared = sw.hall(kOther, beside(sw.home, -1.0, 1900.0));
  const std::uint64_t there_hall = sw.hall(kOther, beside(there, 0.0, 50.0));
  std::vector<testing::TestClient> clients(5);
  const std::vector<std::pair<PlayerId, std::optional<Vec3d>>> where = {
      {PlayerId{11}, sw.home}, {PlayerId{12}, sw.home}, {PlayerId{13}, there}, {PlayerId{14}, beside(there, 3.0, 200.0)},
      {PlayerId{15}, std::nullopt}};
  const auto expected = sw.with([&](WorldState& w) {
    for (std::size_t i = 0; i < where.size(); ++i) {
      auto& c = clients[i].join(w, where[i].first);
      c.focus = where[i].second;
      // The five clients get the same zones, so their lists differ by focus alone.
      c.zones = spectator_zones();
    }
    std::map<std::uint64_t, SettlementView::Own> rows;
    // Taken straight from settlement_view as the reference, so that the rows sent below can be
    // compared field by field and not by id alone.
    for (const std::uint64_t id : {here_hall, shared, there_hall}) rows[id] = settlement_view(w, id, w.game_time);
    return rows;
  });
  send_settlement_views(sw.world);
  const std::vector<std::vector<std::uint64_t>> seen = {
      {here_hall, shared}, {here_hall, shared}, {there_hall}, {there_hall}, {}};
  for (std::size_t i = 0; i < clients.size(); ++i) {
    SCOPED_TRACE(i);
    const auto msgs = clients[i].drain_of<ServerMsg::Settlements>();
    if (seen[i].empty()) {
      EXPECT_TRUE(msgs.empty());
      continue;
    }
    ASSERT_EQ(msgs.size(), 1u);
    std::vector<std::uint64_t> ids;
    for (const auto& v : msgs[0].views) {
      const auto& own = std::get<SettlementView::Own>(v.value);
      ids.push_back(own.id);
      EXPECT_EQ(own, expected.at(own.id));
    }
    std::vector<std::uint64_t> want = seen[i];
    // The expected ids are written down by place, while a list arrives in id order.
    std::sort(want.begin(), want.end());
    EXPECT_EQ(ids, want);
  }
}

TEST(SettlementViews, RowsShowTheWorkforceAndItsDailyRates) {
  const double bootstrap = protocol::balance::current_balance()->world.bootstrap_rate_per_worker;
  testing::SimWorld sw;
  const std::uint64_t hall = sw.hall(kMe, sw.home);
  const std::uint64_t field = sw.building(kMe, BuildingKind::Orchard, beside(sw.home, 1.0, 30.0));
  const std::uint64_t bare = sw.building(kMe, BuildingKind::Warehouse, beside(sw.home, 2.0, 30.0));
  // Changes the world and builds the row inside one call of with, so that nothing comes in
  // between. The changes stay in place for the calls that follow.
  auto view = [&](const std::function<void(WorldState&, Settlement&)>& set) {
    return sw.with([&](WorldState& w) {
      Settlement& s = w.settlements.at(hall);
      set(w, s);
      return settlement_view(w, hall, w.game_time);
    });
  };
  // Dormant: the counters.
  auto row = view([&](WorldState& w, Settlement& s) {
    // A live_until equal to the game time has already run out, so the row is built from the
    // counters.
    s.live_until = w.game_time;
    s.morale = 1.5f;
    s.resource_workers = {{static_cast<std::uint8_t>(Resource::Wood), 2}};
    s.building_workers = {{field, 3}, {bare, 1}};
    w.buildings.at(hall).contents = {{Resource::Apples, 12}, {Resource::Fish, 4}, {Resource::Wood, 99}};
  });
  EXPECT_FALSE(row.simulated);
  // Here stock counts people by the resource they work for, not goods: 3 orchard workers under
  // apples and 2 gatherers under wood. The 12 apples and 99 wood in the hall do not enter it, and
  // the warehouse worker drops out.
  EXPECT_EQ(row.stock, (protocol::Stock{{Resource::Apples, 3}, {Resource::Wood, 2}})) << "by name; a store yields nothing";
  ASSERT_EQ(row.rates.size(), 2u);
  // Food: the larger of what the producers make and what the counted people bring at the bootstrap rate.
  const double producers = 5.0 * 3 / protocol::balance::building_produce_secs(BuildingKind::Orchard);
  // 86400 turns a rate per second into one per day, and 1.5 is the morale set above. No delivery
  // has been recorded, so the bootstrap rate is used.
  const auto apples = static_cast<float>(std::max(producers, 3 * bootstrap) * 86400.0 * 1.5);
  const auto wood = static_cast<float>(2 * bootstrap * 86400.0 * 1.5);
  EXPECT_EQ(row.rates[0].resource, apples > wood ? Resource::Apples : Resource::Wood) << "largest first";
  for (const auto& r : row.rates) EXPECT_FLOAT_EQ(r.per_day, r.resource == Resource::Wood ? wood : apples);
  // 12 apples and 4 fish; the 99 wood is not food.
  EXPECT_EQ(row.food, 16u);
  // Two foods lie in the hall and one counts, so being in stock is not enough to make a kind.
  EXPECT_EQ(row.food_kinds, 1u);
  // No morale: no output, the same people.
  row = view([](WorldState&, Settlement& s) { s.morale = 0.0f; });
  EXPECT_TRUE(row.rates.empty());
  EXPECT_EQ(row.stock.size(), 2u);
  // Live: its villagers by their orders; one without an order counts for nothing.
  const auto chopper = sw.villager(kMe, sw.home, hall);
  sw.villager(kMe, sw.home, hall);
  row = view([&](WorldState& w, Settlement& s) {
    // A mark in the future makes the row read the villagers. The counters set earlier still hold 2
    // on wood and 3 in the orchard and must not be added in: the single chopper is the whole
    // workforce shown.
    s.live_until = w.game_time + 60.0;
    s.morale = 1.0f;
    EXPECT_TRUE(order_unit(w, chopper, kMe, UnitOrder::Chop{}, 0.0));
  });
  EXPECT_TRUE(row.simulated);
  EXPECT_EQ(row.stock, (protocol::Stock{{Resource::Wood, 1}}));
}

}  // namespace
}  // namespace quarn::server
