/*
 * Keeps the tables that tie settlements, buildings, units and players together. A settlement
 * shares its id with its town hall, so one key serves both tables. Other buildings join their
 * owner's nearest settlement if it lies within kZoneRadius, and removing a settlement hands its
 * buildings out again by the same rule. Apart from territory_of_locked, which takes the guard
 * itself, the functions that work on the world expect the caller to hold it.
 */
#include "quarn/server/settlements.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "quarn/protocol/balance/lookups.hpp"
#include "quarn/server/building_kinds.hpp"
#include "quarn/server/world_geometry.hpp"

namespace quarn::server {

using protocol::BuildingKind;

// Does nothing if the building is missing, is not a town hall or already has a settlement, so a
// second call leaves the first settlement intact.
void found_settlement(WorldState& world, std::uint64_t building) {
  const auto b = world.buildings.find(building);
  if (b == world.buildings.end() || b->second.kind != BuildingKind::TownHall) return;
  if (world.settlements.contains(building)) return;
  Settlement s;
  s.owner = b->second.owner;
  s.id = building;
  s.center = b->second.at;
  // Production counts from this moment, and the first daily step is due at once because
  // step_due_settlements accepts next_day_at equal to the game time.
  s.collapsed_at = world.game_time;
  s.next_day_at = world.game_time;
  world.settlements.emplace(building, std::move(s));
}

void attach_building_to_settlement(WorldState& world, std::uint64_t building) {
  const auto b = world.buildings.find(building);
  if (b == world.buildings.end()) return;
  if (b->second.kind == BuildingKind::TownHall) {
    world.building_settlement.insert_or_assign(building, building);
    world.dirty_settlements.insert(building);
    return;
  }
  // Trying the nearest hall is enough: if it is out of reach, so are the owner's others.
  if (const auto s = nearest_town_hall(world, b->second.owner, b->second.at)) {
    const auto it = world.settlements.find(*s);
    if (it != world.settlements.end() && surface_distance(it->second.center, b->second.at) <= kZoneRadius) {
      world.building_settlement.insert_or_assign(building, *s);
      world.dirty_settlements.insert(*s);
      return;
    }
  }
  // A stale entry must not outlive the link. With no settlement to mark as dirty, the world as a
  // whole is marked.
  world.building_settlement.erase(building);
  world.world_dirty = true;
}

// Compares angles between unit vectors, which rank points on a sphere as distance does. An owner
// without settlements gives nullopt.
std::optional<std::uint64_t> nearest_town_hall(const WorldState& world, const PlayerId& owner, const Vec3d& point) {
  const Vec3d p = unit(point);
  std::optional<std::uint64_t> best;
  double best_angle = std::numeric_limits<double>::infinity();
  for (const auto& [id, s] : world.settlements) {
    if (s.owner != owner) continue;
    const double a = core::angle_between(unit(s.center), p);
    if (!best || a < best_angle) {
      best = id;
      best_angle = a;
    }
  }
  return best;
}

void remove_settlement(WorldState& world, std::uint64_t settlement) {
  // The settlement goes first so that the reattachment below cannot choose it again.
  if (world.settlements.erase(settlement) == 0) return;
  // Gathered beforehand because attach_building_to_settlement writes to the map being walked.
  std::vector<std::uint64_t> attached;
  for (const auto& [b, s] : world.building_settlement) {
    if (s == settlement) attached.push_back(b);
  }
  for (const std::uint64_t b : attached) {
    world.building_settlement.erase(b);
    attach_building_to_settlement(world, b);
  }
  // The units stay in the world and lose just their home entry.
  for (auto it = world.unit_homes.begin(); it != world.unit_homes.end();) {
    it = it->second == settlement ? world.unit_homes.erase(it) : std::next(it);
  }
  world.dirty_settlements.insert(settlement);
  world.travellers_dirty = true;
  world.world_dirty = true;
}

std::vector<std::uint64_t> settlement_ids(const WorldState& world) {
  std::vector<std::uint64_t> ids;
  ids.reserve(world.settlements.size());
  for (const auto& [id, s] : world.settlements) ids.push_back(id);
  return ids;
}

// Walks the owner's units, not the whole world. Sorting gives callers such as villagers_of an
// order that does not depend on the index.
std::vector<std::uint64_t> units_of_settlement(const WorldState& world, std::uint64_t settlement) {
  std::vector<std::uint64_t> ids;
  const auto s = world.settlements.find(settlement);
  if (s == world.settlements.end()) return ids;
  const auto owned = world.units_by_owner.find(s->second.owner);
  if (owned == world.units_by_owner.end()) return ids;
  for (const std::uint64_t id : owned->second) {
    const auto home = world.unit_homes.find(id);
    if (home != world.unit_homes.end() && home->second == settlement) ids.push_back(id);
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

std::vector<std::uint64_t> existing_settlements_of(const WorldState& world, const PlayerId& player) {
  std::vector<std::uint64_t> ids;
  const auto owned = world.buildings_by_owner.find(player);
  if (owned == world.buildings_by_owner.end()) return ids;
  for (const std::uint64_t b : owned->second) {
    if (world.settlements.contains(b)) ids.push_back(b);
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

// Goes by distance, not by building_settlement, so a house within reach of two halls of its owner
// counts for both. Unfinished buildings add nothing.
std::uint32_t settlement_housing(const WorldState& world, std::uint64_t settlement) {
  const auto s = world.settlements.find(settlement);
  if (s == world.settlements.end()) return 0;
  const auto owned = world.buildings_by_owner.find(s->second.owner);
  if (owned == world.buildings_by_owner.end()) return 0;
  std::uint64_t sum = 0;
  for (const std::uint64_t id : owned->second) {
    const auto b = world.buildings.find(id);
    if (b == world.buildings.end() || !b->second.complete) continue;
    if (surface_distance(b->second.at, s->second.center) > kZoneRadius) continue;
    sum += protocol::balance::building_housing(b->second.kind);
  }
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(sum, std::numeric_limits<std::uint32_t>::max()));
}

// Refreshes the one hall nearest to point; others in reach catch up at their next daily step.
void refresh_settlement_housing(WorldState& world, const PlayerId& owner, const Vec3d& point) {
  const auto s = nearest_town_hall(world, owner, point);
  if (s) world.settlements.at(*s).housing = settlement_housing(world, *s);
}

double next_six_oclock(const Vec3d& point, double now) {
  constexpr double kDay = 86400.0, kSix = 21600.0;
  const Vec3d c = unit(point);
  const double longitude = std::atan2(c.x, c.z);
  // Longitude 0 lies on +z, as in daylight_factor, and a quarter turn towards +x is 6 hours ahead.
  // fmod keeps the sign, hence the correction after it.
  double local = std::fmod(now + longitude / (2.0 * std::numbers::pi) * kDay, kDay);
  if (local < 0.0) local += kDay;
  // At longitude 0, 3:00 gives 6:00 the same day, while 6:00 itself gives 6:00 the next day, so a
  // step taken at six is not due again at once.
  return local < kSix ? now + (kSix - local) : now + (kDay - local) + kSix;
}

Vec3d point_beside_building(const nav::NavContext& nav, const Vec3d& centre, float heading) {
  return point_at_heading(unit(centre), heading, 2.5 + raw_footprint(nav, BuildingKind::TownHall));
}

std::vector<nav::WorkZone> player_zones(const WorldState& world, const PlayerId& player) {
  std::optional<nav::WorkZone> territory;
  if (const auto t = territory_of(world, player)) territory = nav::WorkZone{t->centre, t->radius};
  std::vector<Vec3d> halls;
  if (const auto owned = world.town_halls_by_owner.find(player); owned != world.town_halls_by_owner.end()) {
    for (const std::uint64_t id : owned->second) {
      const auto b = world.buildings.find(id);
      if (b != world.buildings.end() && !b->second.capital) halls.push_back(b->second.at);
    }
  }
  return nav::player_zones(territory, halls);
}

bool in_player_zones(const WorldState& world, const PlayerId& player, const Vec3d& point) {
  for (const auto& z : player_zones(world, player)) {
    // The border counts as inside, and a negative radius acts as 0.
    if (std::max(z.radius, 0.0) >= surface_distance(z.centre, point)) return true;
  }
  return false;
}

std::optional<Territory> territory_of(const WorldState& world, const PlayerId& player) {
  const auto it = world.territories.find(player);
  if (it == world.territories.end()) return std::nullopt;
  return it->second;
}

// Returns a copy, so the value stays valid after the guard is released. With a guard already held,
// call territory_of.
std::optional<Territory> territory_of_locked(const WorldHandle& world, const PlayerId& player) {
  WorldGuard w(*world);
  return territory_of(*w, player);
}

// A connected client's home comes first; the homes table answers for players who are offline or
// whose client has none.
std::optional<Vec3d> player_position(const WorldState& world, const PlayerId& player) {
  if (const auto c = world.clients.find(player); c != world.clients.end() && c->second.home) return c->second.home;
  if (const auto h = world.homes.find(player); h != world.homes.end()) return h->second;
  return std::nullopt;
}

// Enters the unit in both tables, which must agree, and returns a copy that later changes to the
// table do not reach. The home entry and the message to clients are left to the caller.
protocol::UnitRecord spawn_unit(WorldState& world, const PlayerId& owner, protocol::UnitKind kind,
                                protocol::Route route) {
  protocol::UnitRecord u;
  u.id = world.next_unit_id++;
  u.owner = owner;
  u.kind = kind;
  u.route = std::move(route);
  world.units_by_owner[owner].insert(u.id);
  world.units.insert_or_assign(u.id, u);
  return u;
}

}  // namespace quarn::server
