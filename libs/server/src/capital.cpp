/*
 * Founds a player's capital: a town hall, a ring of palisades and towers with four gates, cleared
 * trees and the first villagers. The request is checked and the ring laid out without holding the
 * world guard for long, then footprints are blocked in navigation, and a single guarded step
 * writes the result to the world. That step checks again whether the player has already founded,
 * and if so the blocked cells are given back. Clients in view are told last, under a new guard.
 */
#include "quarn/server/capital.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <optional>

#include "quarn/core/atlas.hpp"
#include "quarn/core/log.hpp"
#include "quarn/core/noise.hpp"
#include "quarn/core/rivers.hpp"
#include "quarn/core/tile_format.hpp"
#include "quarn/protocol/balance/lookups.hpp"
#include "quarn/protocol/geometry.hpp"
#include "quarn/protocol/handshake.hpp"
#include "quarn/server/building_kinds.hpp"
#include "quarn/server/buildings.hpp"
#include "quarn/server/dispatch.hpp"
#include "quarn/server/nav/group_paths.hpp"
#include "quarn/server/nav/tree_placement.hpp"
#include "quarn/server/nav/walkability.hpp"
#include "quarn/server/outbox.hpp"
#include "quarn/server/replies.hpp"
#include "quarn/server/settlements.hpp"
#include "quarn/server/site_rules.hpp"
#include "quarn/server/unit_orders.hpp"
#include "quarn/server/view_updates.hpp"
#include "quarn/server/world_geometry.hpp"

namespace quarn::server {
namespace {

using protocol::BuildingKind;
constexpr double kPi = std::numbers::pi;

// Distances here are measured along the ring from the middle of a gate. Towers stand 4.6 to either
// side.
constexpr double kTowerOffset = 4.6;
constexpr double kGateHalf = 3.0;
// Palisades start this far from the gate's middle, which leaves 1.6 past the tower's own centre.
constexpr double kArcMargin = 6.2;
// Wanted spacing; the true one is stretched or squeezed so that whole pieces fill the run.
constexpr double kPalisadeLength = 2.35;
constexpr float kMaxWallSlope = 0.4f;
constexpr float kMinClosed = 0.45f;
// Has to reach the outer edge of the wall band: radius 40 plus 3.1 is 43.1. Change it together
// with kWallBand or the ring's radius, or trees near the outer edge are missed.
constexpr double kTreeSearch = 43.1;
constexpr double kWallBand = 3.1;
constexpr double kVillagerSpacing = 0.64;

// A place on the ring: s is the arc length along it, and type is 0 for a palisade or 1 for a
// tower. Adding 3 to the type gives the building kind.
struct Slot {
  double s;
  std::uint8_t type;
};

}  // namespace

// Lays out slots by arc length, then projects each onto the globe and sorts it into pieces or
// gaps. Pieces and gaps together add up to total, gates included, and the founding log relies on
// that.
WallRing wall_ring_layout(const nav::NavContext& nav, const Vec3d& centre, float heading) {
  const Vec3d n = unit(centre);
  // Only the heading's angle matters; reduced first so that a huge one keeps its slots apart.
  const double base = kWallRadius * std::remainder(static_cast<double>(heading), 2.0 * kPi);
  const double quarter = kWallRadius * kPi / 2.0;  // 20 pi
  std::vector<Slot> slots;
  for (int k = 0; k < 4; ++k) {
    const double q = base + k * quarter;
    slots.push_back({q - kTowerOffset, 1});
    slots.push_back({q + kTowerOffset, 1});
    const double from = q + kArcMargin, to = q + quarter - kArcMargin;
    const double len = to - from;
    if (len <= 0.0) continue;
    // At least one piece per run, each centred in its share. A quarter of 62.83 less two margins
    // of 6.2 leaves 50.43; divided by 2.35 that is 21.46, so 21 palisades about 2.40 apart. With
    // two towers per gate the ring has 4 * 23 = 92 slots, and 96 in total with the gates.
    const long m = std::max(1L, std::lround(len / kPalisadeLength));
    for (long i = 0; i < m; ++i) slots.push_back({from + (static_cast<double>(i) + 0.5) * len / m, 0});
  }
  // The slot numbers stored in pieces and gaps are positions in this order.
  std::stable_sort(slots.begin(), slots.end(), [](const Slot& a, const Slot& b) { return a.s < b.s; });

  WallRing ring;
  // Gates take the numbers -1 to -4, which can't clash with slot numbers, and carry gap code 3.
  for (std::int32_t g = 1; g <= 4; ++g) ring.gaps.push_back({-g, 3});
  const core::TangentFrame f = core::tangent_frame(n);
  // Distance over the ground divided by the planet's radius gives the angle between the centre and
  // the ring.
  const double arc = kWallRadius / kPlanet;
  const core::RiverIndex* rivers = nav.rivers.get();
  for (std::uint32_t i = 0; i < slots.size(); ++i) {
    const double alpha = slots[i].s / kWallRadius;
    // Tilts the centre direction by that angle towards the point alpha round the tangent plane,
    // which keeps each slot at the same distance from the centre.
    const Vec3d p = unit(std::cos(arc) * n + std::sin(arc) * (std::cos(alpha) * f.t1 + std::sin(alpha) * f.t2));
    const auto idx = static_cast<std::int32_t>(i);
    // The first match names the gap: 0 for water, 1 for river, 2 for slope. Without an atlas the
    // water and slope tests are skipped, and without a river index the river test is, so such
    // slots become pieces.
    if (nav.atlas && core::sample_biome(*nav.atlas, p).biome_class == core::kWaterClass) {
      ring.gaps.push_back({idx, 0});
    } else if (rivers && core::river_hit_at(*rivers, p, 0.5, core::kRiverScale, 0.0)) {
      ring.gaps.push_back({idx, 1});
    } else if (nav.atlas && core::atlas_slope(*nav.atlas, p) > kMaxWallSlope) {
      ring.gaps.push_back({idx, 2});
    } else {
      ring.pieces.push_back({p, core::tangent_heading(n, p), i, slots[i].type});
    }
  }
  ring.total = static_cast<std::uint32_t>(slots.size()) + 4;
  return ring;
}

// Drops pieces that have an indexed point within 0.5. The ring itself is left alone, so its closed
// share still counts them.
std::vector<WallPiece> wall_pieces_clear_of_veins(const std::vector<WallPiece>& pieces, const nav::NavContext& nav) {
  std::vector<WallPiece> out;
  for (const auto& p : pieces) {
    if (!nav::any_point_within_radius(nav, p.position, 0.5)) out.push_back(p);
  }
  return out;
}

std::vector<std::uint64_t> capital_trees_to_fell(const nav::NavContext& nav, std::uint64_t seed, const Vec3d& centre,
                                                 double hall_footprint) {
  std::vector<std::uint64_t> out;
  if (!nav.atlas && !nav::tree_index_ready(nav)) return out;
  const Vec3d n = unit(centre);
  for (const auto& [id, at] : nav::trees_near(nav, n, {}, seed, kTreeSearch)) {
    // Fells trees under the hall, with 0.6 to spare, and those between 36.9 and 43.1 from the
    // centre, where the wall runs.
    const double d = surface_distance(n, at);
    if (d <= hall_footprint + 0.6 || std::abs(d - kWallRadius) <= kWallBand) out.push_back(id);
  }
  return out;
}

// Runs under the caller's world guard. A player who already has a villager gets none, so calling
// it again adds nothing. The home must be known first, as without a position it returns an empty
// list.
std::vector<protocol::UnitRecord> spawn_starting_villagers(WorldState& world, const nav::NavContext& nav,
                                                           const PlayerId& player) {
  std::vector<protocol::UnitRecord> out;
  if (const auto owned = world.units_by_owner.find(player); owned != world.units_by_owner.end()) {
    for (const std::uint64_t id : owned->second) {
      const auto u = world.units.find(id);
      if (u != world.units.end() && u->second.kind == protocol::UnitKind::Villager) return out;
    }
  }
  const auto home = player_position(world, player);
  if (!home) return out;
  float heading = 0.0f;
  // Without a capital the villagers still appear, facing heading 0, but they are tied to no
  // settlement.
  std::optional<std::uint64_t> capital;
  if (const auto owned = world.buildings_by_owner.find(player); owned != world.buildings_by_owner.end()) {
    for (const std::uint64_t id : owned->second) {
      const auto b = world.buildings.find(id);
      if (b != world.buildings.end() && b->second.capital && b->second.kind == BuildingKind::TownHall) {
        heading = b->second.yaw;
        capital = id;
        break;
      }
    }
  }
  const Vec3d p = point_beside_building(nav, unit(*home), heading);
  const auto k = protocol::balance::current_balance()->people.starting_villagers;
  // The count comes from the balance, so it is capped at 1048576 before it is used as a size.
  // Fewer free spots than asked for means fewer villagers.
  const auto spots = nav::free_spots_around(nav, p, static_cast<std::size_t>(std::min<std::uint64_t>(k, 1u << 20)),
                                            kVillagerSpacing / kPlanet);
  for (std::size_t i = 0; i < spots.size() && i < k; ++i) {
    out.push_back(spawn_unit(world, player, protocol::UnitKind::Villager, protocol::single_point_path(unit(spots[i]))));
  }
  // They live at the capital: its villagers and its population.
  if (const auto s = capital ? world.settlements.find(*capital) : world.settlements.end(); s != world.settlements.end()) {
    for (const auto& u : out) world.unit_homes.insert_or_assign(u.id, *capital);
    s->second.population = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(std::uint64_t{s->second.population} + out.size(), std::numeric_limits<std::uint32_t>::max()));
  }
  return out;
}

// Either sends one refusal and changes nothing, or goes through to the guarded founding step. The
// navigation context is used both inside and outside the world guard.
void found_capital_task(const WorldHandle& world, nav::NavContext& nav, const PlayerId& player, const Vec3d& position,
                        float heading) {
  const Vec3d n = unit(position);
  std::optional<Territory> territory;
  bool founded = false;
  std::uint64_t seed = 0;
  {
    // Copies what the checks need, so that the slow ground and ring work runs without the guard.
    WorldGuard w(*world);
    territory = territory_of(*w, player);
    founded = player_position(*w, player).has_value();
    seed = w->config.world_seed;
  }
  Refusal refusal;
  // The first failing test decides the reply, from the cheapest to the one that samples the
  // ground.
  if (founded) {
    refusal = kRefuseFounded;
  } else if (!territory) {
    refusal = kRefuseNoTerritory;
  } else if (surface_distance(territory->centre, n) > std::max(territory->radius - kWallRadius, 0.0)) {
    // The whole ring must lie inside the territory: with radius 100 and a ring of 40 the hall may
    // stand up to 60 from the centre. A territory smaller than the ring leaves just its centre.
    refusal = kRefuseBorder;
  } else {
    refusal = check_site_ground(nav, seed, BuildingKind::TownHall, n, {});
  }
  WallRing ring;
  if (!refusal) {
    ring = wall_ring_layout(nav, n, heading);
    // Gates count as closed. With 96 in total, 43 / 96 is 0.448 and fails while 44 / 96 is 0.458
    // and passes, so at least 40 pieces must stand.
    const float closed = ring.total == 0 ? 0.0f
                                         : static_cast<float>(ring.pieces.size() + 4) / static_cast<float>(ring.total);
    if (ring.total == 0 || closed < kMinClosed) refusal = kRefuseRough;
  }
  if (refusal) {
    send_placement_rejected(world, player, *refusal);
    return;
  }
  const double hall_reach = raw_footprint(nav, BuildingKind::TownHall);
  const auto walls = wall_pieces_clear_of_veins(ring.pieces, nav);
  const auto trees = capital_trees_to_fell(nav, seed, n, hall_reach);

  // Footprints are blocked before the world lock is taken (so that the world
  // never waits on the navigation write lock) and taken back if the founding
  // loses a race with another one.
  const auto hall_cells = footprint_cells(nav, n, BuildingKind::TownHall, heading);
  // Kept parallel to walls: entry i holds the cells of wall piece i, and the insertion loop below
  // depends on it.
  std::vector<std::vector<std::uint64_t>> wall_cells;
  for (const auto& piece : walls) {
    wall_cells.push_back(
        footprint_cells(nav, piece.position, static_cast<BuildingKind>(3 + piece.type), piece.heading));
  }
  nav::block_cells(nav, hall_cells);
  for (const auto& c : wall_cells) nav::block_cells(nav, c);

  std::vector<protocol::BuildingRecord> built;
  std::vector<protocol::UnitRecord> villagers;
  bool lost_race = false;
  {
    WorldGuard w(*world);
    // Asked again because the guard was released since the first check, and another founding by
    // the same player may have finished meanwhile.
    lost_race = player_position(*w, player).has_value();
    if (!lost_race) {
      NewBuilding hall;
      hall.owner = player;
      hall.kind = BuildingKind::TownHall;
      hall.position = position;
      hall.heading = heading;
      hall.cells = hall_cells;
      hall.complete = true;
      hall.capital = true;
      const std::uint64_t hall_id = insert_building(*w, std::move(hall)).id;
      // Comes before the attaching and the villagers, since both look for the capital's
      // settlement.
      found_settlement(*w, hall_id);
      auto& stock = w->buildings.at(hall_id).contents;
      const auto balance = protocol::balance::current_balance();
      for (const auto& e : balance->food.starting) {
        if (e.amount != 0) protocol::balance::stock_add(stock, e.resource, e.amount);
      }
      // Read back from the map, because the copy returned at insertion lacks the starting food.
      built.push_back(w->buildings.at(hall_id));
      // Set before the villagers are spawned, as they are placed around the player's home.
      w->homes.insert_or_assign(player, position);
      if (const auto c = w->clients.find(player); c != w->clients.end()) c->second.home = position;
      for (std::size_t i = 0; i < walls.size(); ++i) {
        NewBuilding piece;
        piece.owner = player;
        piece.kind = static_cast<BuildingKind>(3 + walls[i].type);
        piece.position = walls[i].position;
        piece.heading = walls[i].heading;
        piece.cells = wall_cells[i];
        built.push_back(insert_building(*w, std::move(piece)));
      }
      // The hall and its walls belong to the capital's settlement.
      for (const auto& b : built) attach_building_to_settlement(*w, b.id);
      std::vector<std::uint64_t> felled;
      for (const std::uint64_t id : trees) {
        // A tree already listed as felled keeps its recorded time and is not indexed a second
        // time.
        if (!w->felled_trees.try_emplace(id, std::numeric_limits<double>::infinity()).second) continue;
        if (const auto at = core::cell_center_dir(id)) index_felled_tree(*w, id, *at);
      }
      if (!trees.empty()) {
        w->overlays_dirty = true;
        send_felled_trees(*w, trees);
      }
      villagers = spawn_starting_villagers(*w, nav, player);
      if (auto s = w->settlements.find(hall_id); s != w->settlements.end()) {
        s->second.live = true;
        s->second.population = static_cast<std::uint32_t>(villagers.size());
        s->second.housing = protocol::balance::building_housing(BuildingKind::TownHall);
        s->second.next_day_at = next_six_oclock(n, w->game_time);
      }
      if (ready_to_start(*w)) {
        broadcast_player_list(*w, std::chrono::steady_clock::now());
        start_game(*w, nav);
      } else {
        w->player_list_dirty = true;
      }
      w->world_dirty = true;
    }
  }
  if (lost_race) {
    nav::unblock_cells(nav, hall_cells);
    for (const auto& c : wall_cells) nav::unblock_cells(nav, c);
    return;
  }
  // Logged before the player hears of it, so that whatever the player does
  // next is logged after the founding.
  const double walled = 100.0 * static_cast<double>(ring.pieces.size() + 4) / ring.total;
  const double natural = 100.0 * static_cast<double>(ring.gaps.size() - 4) / ring.total;
  core::log("quarn_server")
      ->info("{} ha fondato la capitale: {} pezzi di cinta ({:.0f}% perimetro murato, {:.0f}% barriera naturale), {} "
             "alberi abbattuti",
             protocol::short_identity_hex(player), walls.size(), walled, natural, trees.size());
  WorldGuard w(*world);
  send_building_updates_in_view(*w, built);
  send_unit_updates_in_view(*w, villagers);
}

}  // namespace quarn::server
