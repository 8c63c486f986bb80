/*
 * Brings one settlement's output up to the present in a single pass: wood, ore and goods from
 * buildings for the game time since collapsed_at. A first locked stretch copies what the
 * calculation needs, then daylight and the tree search run with the lock released. A second locked
 * stretch applies the results and looks records up again, as the world may have changed in
 * between. Room in the hall is one budget, spent in order by wood, veins and buildings.
 */
#include "quarn/server/settlement_production.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "quarn/core/saturate.hpp"
#include "quarn/protocol/balance/lookups.hpp"
#include "quarn/protocol/geometry.hpp"
#include "quarn/server/building_kinds.hpp"
#include "quarn/server/felled_trees.hpp"
#include "quarn/server/settlement_counters.hpp"
#include "quarn/server/vein_mining.hpp"
#include "quarn/server/view_updates.hpp"
#include "quarn/server/world_geometry.hpp"

namespace quarn::server {
namespace {

using protocol::Resource;

constexpr double kDay = 86400.0;
constexpr double kYear = 31104000.0;
constexpr double kTilt = 0.40910517666747087;  // 23.44 degrees
constexpr double kWoodRadius = 140.0;
constexpr double kTwoPi = 2.0 * std::numbers::pi;

double positive_mod(double x, double m) {
  const double r = std::fmod(x, m);
  return r < 0.0 ? r + m : r;
}

// Whole units of a non-negative product, saturating (NaN and negatives give 0).
std::uint64_t whole_units(double x) { return core::saturating_cast<std::uint64_t>(std::floor(x)); }

std::uint32_t at_most_u32(std::uint64_t v) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(v, std::numeric_limits<std::uint32_t>::max()));
}

}  // namespace

// Mean over the interval by midpoint sampling, one sample per started hour, from 1 to 64. Two and
// a half hours give 3 samples of 50 minutes; past 64 hours the samples grow wider, which bounds
// the cost of a long interval.
double daylight_factor(const Vec3d& centre, double from, double to, double night_factor) {
  const double dt = to - from;
  const int n = static_cast<int>(std::clamp(std::ceil(dt / 3600.0), 1.0, 64.0));
  const Vec3d c = unit(centre);
  double sum = 0.0;
  for (int i = 0; i < n; ++i) {
    const double t = from + (i + 0.5) * dt / n;
    const double y = positive_mod(t, kYear), d = positive_mod(t, kDay);
    const double decl = kTilt * std::sin((y / kDay - 81.0) * kTwoPi / 360.0);
    // At d = 0 the angle is pi and the sun stands opposite the +z meridian; half a day later it is
    // 0 and the sun is over it. next_six_oclock measures longitude from the same axis, so the two
    // must change together.
    const double hour = std::numbers::pi - (d / kDay) * kTwoPi;
    const float sx = static_cast<float>(std::cos(decl) * std::sin(hour)), sy = static_cast<float>(std::sin(decl)),
                sz = static_cast<float>(std::cos(decl) * std::cos(hour));
    // Rounding can carry the dot product of two unit vectors just past 1, where asin gives NaN.
    const float s = std::clamp(sx * static_cast<float>(c.x) + sy * static_cast<float>(c.y) + sz * static_cast<float>(c.z),
                               -1.0f, 1.0f);
    // Sun heights from -0.06 to 0.14 radians map to x from 0 to 1. At 0.04, x and its smoothstep
    // are both 0.5, so a night_factor of 0.4 yields 0.4 + 0.6 * 0.5 = 0.7.
    const double x = std::clamp((std::asin(static_cast<double>(s)) + 0.06) / 0.2, 0.0, 1.0);
    sum += night_factor + (1.0 - night_factor) * (x * x * (3.0 - 2.0 * x));
  }
  return sum / n;
}

// Takes the world lock itself, twice, so it is called with no guard held. Without a settlement, a
// hall or elapsed time the report comes back empty and collapsed_at stays as it was.
ProductionReport settlement_production(const WorldHandle& world, const nav::NavContext& nav, std::uint64_t settlement) {
  ProductionReport report;
  double now = 0.0, since = 0.0, wood_rate = 0.0;
  float morale = 1.0f;
  Vec3d centre{0.0};
  std::uint64_t seed = 0;
  std::uint64_t room = 0;
  std::unordered_map<std::uint64_t, std::uint32_t> miners;
  {
    WorldGuard w(*world);
    const auto s = w->settlements.find(settlement);
    const auto hall = w->buildings.find(settlement);
    if (s == w->settlements.end() || hall == w->buildings.end()) return report;
    now = w->game_time;
    since = s->second.collapsed_at;
    centre = s->second.center;
    morale = s->second.morale;
    wood_rate = expected_output_rate(s->second, Resource::Wood);
    miners = s->second.vein_workers;
    room = free_room(hall->second, *protocol::balance::current_balance());
    seed = w->config.world_seed;
  }
  if (!(now > since)) return report;
  const auto balance_ptr = protocol::balance::current_balance();
  const auto& balance = *balance_ptr;
  const double dt = now - since;
  const double daylight = daylight_factor(centre, since, now, balance.world.night_production_factor);
  // Climate is judged once, at the middle of the interval: from day 10 to day 20 it is that of day
  // 15.
  const double day_of_year = positive_mod((since + now) / 2.0, kYear) / kDay;
  const std::uint64_t wanted_wood = whole_units(wood_rate * dt * daylight);
  std::vector<std::pair<std::uint64_t, Vec3d>> trees;
  if (wanted_wood > 0) {
    const Vec3d c = unit(centre);
    trees = trees_around(nav, c, seed, kWoodRadius);
    std::stable_sort(trees.begin(), trees.end(), [&](const auto& a, const auto& b) {
      return core::angle_between(c, a.second) < core::angle_between(c, b.second);
    });
  }

  WorldGuard w(*world);
  // Updates hall stock, report and room together. The subtraction stops at 0 because room is
  // unsigned and would wrap.
  auto credit = [&](Resource r, std::uint32_t amount) {
    if (const auto hall = w->buildings.find(settlement); hall != w->buildings.end())
      protocol::balance::stock_add(hall->second.contents, r, amount);
    report.produced.push_back({r, amount});
    room = room > amount ? room - amount : 0;
  };

  // Wood: real trees, nearest first; a tree a villager is working on is not counted.
  if (wanted_wood > 0) {
    // Standing and claimed trees are world state, so they are tested here under the lock and not
    // during the search.
    std::erase_if(trees, [&](const auto& t) { return !tree_standing(*w, t.first, now) || w->claims.contains(t.first); });
    const std::uint64_t per_tree = balance.work.wood_per_tree;
    const std::uint64_t take = std::min({per_tree * trees.size(), wanted_wood, room});
    if (take < wanted_wood) report.constrained = true;
    if (take > 0) {
      // Rounds up to whole trees: 12 wood at 5 a tree fells 3. take > 0 also means per_tree is not
      // 0, so the division has a divisor.
      const std::uint64_t felled = (take + per_tree - 1) / per_tree;
      for (std::size_t i = 0; i < felled && i < trees.size(); ++i) {
        fell_tree(*w, trees[i].first, now);
        report.felled.push_back(trees[i].first);
      }
      credit(Resource::Wood, at_most_u32(take));
    }
  }

  // Ore from the veins the miners work.
  for (const auto& [vein, count] : miners) {
    if (room == 0) break;
    const auto v = w->veins.find(vein);
    if (v == w->veins.end()) continue;
    const Resource r = vein_resource(v->second.kind);
    const auto rate = [&] {
      const auto s = w->settlements.find(settlement);
      if (s != w->settlements.end()) {
        if (const auto it = s->second.delivery_rates.find(static_cast<std::uint8_t>(r)); it != s->second.delivery_rates.end())
          return it->second;
      }
      return balance.world.bootstrap_rate_per_worker;
    }();
    const std::uint64_t amount = whole_units(static_cast<double>(morale) * count * rate * dt * daylight);
    if (amount == 0) continue;
    // The credit is the drop in the vein's remaining amount, not the amount asked for: a vein
    // going from 30 to 0 credits 30 even if 50 was wanted.
    const std::uint32_t before = vein_remaining_amount(*w, vein);
    const MineResult mined = mine_vein(*w, vein, at_most_u32(std::min(amount, room)));
    if (mined.state == MineState::UnknownVein || before == mined.remaining) continue;
    if (mined.state == MineState::Exhausted) report.constrained = true;
    send_vein_update(*w, vein, mined.state == MineState::OreLeft, mined.remaining);
    credit(r, before - mined.remaining);
  }

  // The producer buildings its workers tend.
  std::vector<std::pair<std::uint64_t, std::uint32_t>> workers;
  if (const auto s = w->settlements.find(settlement); s != w->settlements.end()) {
    workers.assign(s->second.building_workers.begin(), s->second.building_workers.end());
  }
  const float worker_morale = [&] {
    const auto s = w->settlements.find(settlement);
    return s == w->settlements.end() ? 1.0f : s->second.morale;
  }();
  for (const auto& [id, count] : workers) {
    if (room == 0) break;
    const auto b = w->buildings.find(id);
    if (b == w->buildings.end() || !b->second.complete) continue;
    const protocol::Stock outputs = protocol::balance::building_outputs(b->second);
    if (outputs.empty()) continue;
    const float climate = protocol::producer_climate_yield(b->second, day_of_year, 360.0);
    // Written as a negation so that NaN is skipped along with zero and negative yields.
    if (!(climate > 0.0f)) continue;
    std::uint32_t total = 0;
    for (const auto& o : outputs) total += o.amount;
    const double secs = protocol::balance::building_produce_secs(b->second.kind);
    // Two workers on a 60-second cycle of 3 units make 0.1 a second before daylight, morale and
    // climate. Cycles under a second count as one second, which also keeps zero out of the
    // divisor.
    const std::uint64_t amount = whole_units(count * (static_cast<double>(total) / std::max(secs, 1.0)) * dt * daylight *
                                             worker_morale * climate);
    if (amount == 0) continue;
    std::uint64_t units = std::min(amount, room);
    if (protocol::balance::building_has_inputs(b->second.kind)) {
      const std::uint64_t per_cycle = protocol::balance::building_output_total(b->second.kind);
      // Buildings with inputs run whole cycles, rounded up: 7 units at 3 a cycle ask for 3 cycles,
      // so 9 units if the inputs last.
      std::uint64_t cycles = (units + per_cycle - 1) / per_cycle;
      const auto inputs = protocol::balance::building_inputs(b->second.kind);
      auto hall = w->buildings.find(settlement);
      for (const auto& in : *inputs) {
        std::uint64_t have = 0;
        if (hall != w->buildings.end()) {
          for (const auto& e : hall->second.contents) {
            if (e.resource == in.resource) {
              have = e.amount;
              break;
            }
          }
        }
        // The scarcest input sets the cycles: 10 in stock at 4 a cycle allow 2. A missing hall
        // leaves have at 0 and so stops the building.
        cycles = std::min(cycles, have / std::max<std::uint32_t>(in.amount, 1));
      }
      if (cycles == 0) {
        report.constrained = true;
        continue;
      }
      if (hall != w->buildings.end()) {
        for (const auto& in : *inputs)
          protocol::balance::stock_take(hall->second.contents, in.resource, at_most_u32(in.amount * cycles));
      }
      units = cycles * per_cycle;
    }
    std::uint64_t remaining = units;
    for (std::size_t k = 0; k < outputs.size(); ++k) {
      // Shares follow the output amounts and the last output takes what is left, so rounding loses
      // nothing: 10 units over outputs of 2 and 1 split into 6 and 4.
      const std::uint64_t share = k + 1 == outputs.size()
                                      ? remaining
                                      : std::min(remaining, units * outputs[k].amount / std::max<std::uint32_t>(total, 1));
      if (share == 0) continue;
      const std::uint64_t before_room = room;
      credit(outputs[k].resource, at_most_u32(share));
      room = before_room;  // the building's units leave the room once, below
      remaining -= share;
    }
    room = room > units ? room - units : 0;
  }

  // Closes the interval at the time read under the first lock; game time that passed since then
  // falls into the next one.
  if (const auto s = w->settlements.find(settlement); s != w->settlements.end()) s->second.collapsed_at = now;
  if (!report.felled.empty()) send_felled_trees(*w, report.felled);
  if (!report.produced.empty()) {
    if (const auto hall = w->buildings.find(settlement); hall != w->buildings.end())
      send_building_update_in_view(*w, hall->second);
    w->dirty_settlements.insert(settlement);
    w->overlays_dirty = true;
  }
  return report;
}

}  // namespace quarn::server
