/*
 * Keeps building records and the indexes that point at them in step: the spatial grid, the owner
 * and town hall sets, the view buckets and the footprint cells. Insertion fills these under one
 * new id, and removal undoes them and hands back the cells. Neither touches the navigation map, so
 * callers block and unblock cells themselves. After a load, footprints are worked out again from
 * the stored records, and demolition joins removal with settlement upkeep and messages to clients.
 */
#include "quarn/server/buildings.hpp"

#include <algorithm>
#include <limits>

#include "quarn/protocol/balance/lookups.hpp"
#include "quarn/server/nav/walkability.hpp"
#include "quarn/server/outbox.hpp"
#include "quarn/server/settlements.hpp"
#include "quarn/server/site_rules.hpp"
#include "quarn/server/world_geometry.hpp"

namespace quarn::server {
namespace {

// Amounts of one resource summed (saturating), zero amounts left out, in order of first appearance.
protocol::Stock merged(const protocol::Stock& cost) {
  protocol::Stock out;
  for (const auto& e : cost) {
    if (e.amount == 0) continue;
    auto it = std::find_if(out.begin(), out.end(), [&](const auto& o) { return o.resource == e.resource; });
    if (it == out.end()) {
      out.push_back(e);
    } else {
      // Added in 64 bits so the cap sees the true sum before it is narrowed.
      const std::uint64_t sum = std::uint64_t{it->amount} + e.amount;
      it->amount = static_cast<std::uint32_t>(std::min<std::uint64_t>(sum, std::numeric_limits<std::uint32_t>::max()));
    }
  }
  return out;
}

// Removes each copy of the value, keeps the order of the rest and does nothing when it is absent.
template <typename List>
void erase_value(List& list, std::uint64_t v) {
  list.erase(std::remove(list.begin(), list.end(), v), list.end());
}

}  // namespace

// The caller holds the world guard and has to mark the world for saving. The result is a copy, so
// later changes to the stored record, such as added contents, don't show in it.
protocol::BuildingRecord insert_building(WorldState& world, NewBuilding b) {
  protocol::BuildingRecord r;
  r.id = world.next_building_id++;
  r.owner = b.owner;
  r.kind = b.kind;
  r.at = b.position;
  r.yaw = b.heading;
  r.points = std::move(b.points);
  const auto balance = protocol::balance::current_balance();
  const auto& params = protocol::balance::building_params(*balance, b.kind);
  r.health = params.max_health;
  r.complete = b.complete;
  r.owed = merged(params.build_cost);
  r.crop = b.crop;
  r.productivity = b.yield_factor;
  r.level = 1;
  r.capital = b.capital;
  index_building_in_grid(world.building_grid, r.id, r.at);
  // A building without cells gets no entry here; removal then returns an empty list for it.
  if (!b.cells.empty()) world.building_cells.insert_or_assign(r.id, std::move(b.cells));
  // Copied rather than moved, since the id, owner and position are still needed for the indexes
  // below.
  world.buildings.insert_or_assign(r.id, r);
  world.buildings_by_owner[r.owner].insert(r.id);
  if (r.kind == protocol::BuildingKind::TownHall) world.town_halls_by_owner[r.owner].insert(r.id);
  world.building_buckets[view_bucket(r.at)].push_back(r.id);
  return r;
}

// Gives nullopt for an unknown id, but an empty list for a known building without cells. The link
// to a settlement is left for the caller to clear.
std::optional<std::vector<std::uint64_t>> remove_building(WorldState& world, std::uint64_t id) {
  const auto it = world.buildings.find(id);
  if (it == world.buildings.end()) return std::nullopt;
  // Taken out before the erase because the owner and position lead to the index entries. The
  // position must therefore still be the one the building was indexed under.
  const protocol::BuildingRecord r = std::move(it->second);
  world.buildings.erase(it);
  if (auto cell = world.building_grid.find(grid626_cell(r.at)); cell != world.building_grid.end()) {
    erase_value(cell->second, id);
    if (cell->second.empty()) world.building_grid.erase(cell);
  }
  if (auto owned = world.buildings_by_owner.find(r.owner); owned != world.buildings_by_owner.end()) {
    owned->second.erase(id);
  }
  if (auto halls = world.town_halls_by_owner.find(r.owner); halls != world.town_halls_by_owner.end()) {
    halls->second.erase(id);
    if (halls->second.empty()) world.town_halls_by_owner.erase(halls);
  }
  erase_value(world.building_buckets.at(view_bucket(r.at)), id);
  std::vector<std::uint64_t> cells;
  if (auto c = world.building_cells.find(id); c != world.building_cells.end()) {
    cells = std::move(c->second);
    world.building_cells.erase(c);
  }
  return cells;
}

// A building tied to a settlement marks just that settlement for saving; one without a tie marks
// the whole world.
void mark_building_for_saving(WorldState& world, std::uint64_t building) {
  if (const auto s = world.building_settlement.find(building); s != world.building_settlement.end()) {
    world.dirty_settlements.insert(s->second);
  } else {
    world.world_dirty = true;
  }
}

void index_building_in_grid(IdMap<std::vector<std::uint64_t>>& grid, std::uint64_t building, const Vec3d& position) {
  grid[grid626_cell(position)].push_back(building);
}

// Adds a grid entry without looking for an existing one, so it is meant for records that are not
// yet in the grid, not for those just made by insert_building.
void register_building_footprint(WorldState& world, std::uint64_t building, std::vector<std::uint64_t> cells) {
  const auto it = world.buildings.find(building);
  if (it == world.buildings.end()) return;
  index_building_in_grid(world.building_grid, building, it->second.at);
  if (!cells.empty()) world.building_cells.insert_or_assign(building, std::move(cells));
}

void restore_building_footprints(const WorldHandle& world, nav::NavContext& nav) {
  struct Placed {
    std::uint64_t id;
    Vec3d at;
    float heading;
    protocol::BuildingKind kind;
  };
  // The list is copied under the guard so that the footprint work and the blocking of cells below
  // run without holding it.
  std::vector<Placed> placed;
  {
    WorldGuard w(*world);
    for (const auto& [id, b] : w->buildings) placed.push_back({id, unit(b.at), b.yaw, b.kind});
  }
  for (const auto& p : placed) {
    auto cells = footprint_cells(nav, p.at, p.kind, p.heading);
    nav::block_cells(nav, cells);
    WorldGuard w(*world);
    register_building_footprint(*w, p.id, std::move(cells));
  }
}

void demolish_building(const WorldHandle& world, nav::NavContext& nav, const PlayerId& sender, std::uint64_t id) {
  std::vector<std::uint64_t> cells;
  {
    WorldGuard w(*world);
    const auto it = w->buildings.find(id);
    // An unknown id and someone else's building are both ignored without a reply; the capital's
    // own hall is refused with a notice.
    if (it == w->buildings.end() || it->second.owner != sender) return;
    if (it->second.capital) {
      if (auto c = w->clients.find(sender); c != w->clients.end()) {
        send_to_client(c->second.sender, protocol::ServerMsg::Notice{kCapitalStays});
      }
      return;
    }
    // Position and kind are read now because the removal invalidates the iterator.
    const Vec3d p = unit(it->second.at);
    const bool hall = it->second.kind == protocol::BuildingKind::TownHall;
    cells = std::move(*remove_building(*w, id));
    if (hall) remove_settlement(*w, id);
    // Must follow the removal, so that the nearest hall is sought and its housing counted without
    // the demolished building.
    if (const auto h = nearest_town_hall(*w, sender, p)) w->settlements.at(*h).housing = settlement_housing(*w, *h);
    // The removal left this link in place, so it can still tell which settlement to save before it
    // is dropped.
    if (const auto s = w->building_settlement.find(id); s != w->building_settlement.end()) {
      w->dirty_settlements.insert(s->second);
      w->building_settlement.erase(s);
    } else {
      w->world_dirty = true;
    }
    for (auto& [pid, c] : w->clients) c.known_buildings.erase(id);
    broadcast_to_clients(*w, protocol::ServerMsg::BuildingsGone{{id}});
  }
  // Done after the world guard is released, so the world does not wait on navigation.
  nav::unblock_cells(nav, cells);
}

}  // namespace quarn::server
