/*
 * Decides which units, buildings, veins and felled trees each connected client hears about, and
 * sends them in batches. The sweep, send_visible_world, renews a client's zones, compares what it
 * sees with the known ids in its entry and sends what entered and, for units and buildings, what
 * left. Between sweeps, unit and building changes are pushed to clients that own or know the
 * object or have it in a slightly wider view. The join functions send a reset and record what they
 * select as known, so the next sweep has only differences to send. The world lock must be held
 * throughout.
 */
#include "quarn/server/view_updates.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <span>
#include <thread>
#include <utility>

#include "quarn/protocol/balance/state.hpp"
#include "quarn/protocol/batching.hpp"
#include "quarn/protocol/geometry.hpp"
#include "quarn/protocol/view_rules.hpp"
#include "quarn/server/join.hpp"
#include "quarn/server/outbox.hpp"
#include "quarn/server/settlements.hpp"
#include "quarn/server/unit_orders.hpp"
#include "quarn/server/world_geometry.hpp"
#include "quarn/server/world_queries.hpp"
#include "nav/fan_out.hpp"

namespace quarn::server {
namespace {

using protocol::ServerMsg;

constexpr double kViewCos = protocol::kTreeViewCos;      // 2600 units: the sweep
// Wider than the sweep's radius: something pushed from the ring between the two becomes known, and
// the next sweep reports it gone if it is still outside the narrower view.
constexpr double kPushCos = protocol::kUnitViewCos;      // 2850 units: pushed changes
constexpr double kBucketStep = 0.19634954084936207;      // pi / 16, one bucket at a face centre
constexpr double kTreeLatticeStep = 16.0 / kPlanet;      // 16 units between tree lattice points
constexpr double kViewRadius = 2600.0;
// From this many clients the sweep runs on a few threads, a chunk of clients
// at a time.
constexpr std::size_t kParallelSweepClients = 64;
constexpr std::size_t kSweepThreads = 4;
constexpr std::size_t kSweepChunk = 16;
// From this many (unit, client) pairs a pushed batch of unit changes is
// checked on several threads (a jobs step's batch to a full server's clients
// costs milliseconds, under the world lock).
constexpr std::size_t kParallelPushPairs = 20000;

// A zone is a cap on the sphere, kept as a direction and the cosine of its angular radius. A point
// lies inside when its dot product with the direction is at least the threshold, so a larger
// radius means a smaller threshold.
Zone zone_around(const Vec3d& centre, double radius) { return {unit(centre), std::cos(radius / kPlanet)}; }

// A client without a zoom value counts as zoomed out and gets no trees or veins from the sweep.
bool zoomed_in(const ConnectedClient& c) { return c.zoom && *c.zoom <= protocol::kTreeViewMaxZoom; }

// An empty route gives the zero vector, which is no point on the sphere; the sweep leaves such
// units out with its placed() test.
Vec3d position_now(const protocol::UnitRecord& u, double now) {
  if (u.route.points.empty()) return Vec3d(0.0);
  return protocol::position_on_path(u.route, now, kPlanet).position;
}

template <typename Msg>
void send_ids(const ClientSender& to, std::vector<std::uint64_t> ids, std::size_t cap) {
  if (!ids.empty()) send_all(to, protocol::batch_messages<Msg>(std::move(ids), cap));
}

// The felled trees a sweep sends one client: not yet known, visible to it.
std::vector<std::uint64_t> felled_trees_entering(const WorldState& world, const ConnectedClient& c,
                                                 const std::optional<Vec3d>& v) {
  std::vector<std::uint64_t> trees;
  // Each lattice scan keeps its own `seen`, so zones that overlap offer the same cell again; this
  // set keeps a tree from being listed twice.
  IdSet taken;
  auto consider = [&](const std::vector<std::uint64_t>& ids) {
    for (const std::uint64_t id : ids) {
      if (c.known_felled_trees.contains(id) || taken.contains(id)) continue;
      const auto at = core::cell_center_dir(id);
      if (at && visible_to_client(c, *at)) {
        taken.insert(id);
        trees.push_back(id);
      }
    }
  };
  // Three ways to find the candidates, the cheapest taken: the lattices of
  // the zones near the viewpoint; the lattice of the viewpoint's own disc
  // (nothing farther is visible); one pass over the index (a spectator's
  // whole-sphere zone without a viewpoint).
  struct Reach {
    Vec3d centre;
    long k;
  };
  std::vector<Reach> zones;
  double zone_points = 0.0;
  for (const Zone& z : c.zones) {
    // The threshold is a cosine, turned back into an angle. The clamp keeps acos defined for the
    // spectator zone: its -2 becomes -1, which gives a radius of pi, the whole sphere.
    const double r = std::acos(std::clamp(z.threshold, -1.0, 1.0));
    // A zone farther off than its own radius plus the view radius cannot overlap the view. For a
    // zone of radius 400 the limit is 3000 units.
    if (v && core::angle_between(*v, z.direction) * kPlanet > r * kPlanet + kViewRadius) continue;
    // Half the side of the square, in steps of 16 units with two to spare: a radius of 150 gives
    // 10 + 2 = 12, hence 25 * 25 = 625 points.
    const double k = std::max(2.0, std::ceil(kPlanet * r / 16.0) + 2.0);
    zone_points += (2.0 * k + 1.0) * (2.0 * k + 1.0);
    zones.push_back({z.direction, static_cast<long>(std::min(k, 1e6))});
  }
  // The disc reaches two 626-grid cells past the view radius; a lattice in the
  // tangent plane needs the tangent of that angle.
  const long view_k = static_cast<long>(std::ceil(kPlanet * std::tan((kViewRadius + 64.0) / kPlanet) / 16.0));
  // Estimated as the area of the disc in lattice points. Infinity rules the disc out when there is
  // no viewpoint, which is why `*v` can be read without a test in the branch below.
  const double view_points =
      v ? std::numbers::pi * static_cast<double>(view_k * view_k) : std::numeric_limits<double>::infinity();
  const double table = static_cast<double>(world.felled_tree_cells.size());
  // Points 16 units apart over a square of 2k + 1 a side, or over the disc it holds.
  auto scan_lattice = [&](const Vec3d& centre, long k, bool disc) {
    const core::TangentFrame f = core::tangent_frame(centre);
    IdSet seen;
    for (long a = -k; a <= k; ++a) {
      std::uint64_t last = ~std::uint64_t{0};  // neighbours along a row mostly share a cell
      for (long b = -k; b <= k; ++b) {
        if (disc && a * a + b * b > k * k) continue;
        // The lattice lies in the tangent plane and is pushed back onto the sphere. That only
        // brings neighbours closer together, so the spacing along a row does not grow beyond 16
        // units towards the rim.
        const Vec3d q = unit(centre + (static_cast<double>(a) * f.t1 + static_cast<double>(b) * f.t2) * kTreeLatticeStep);
        const std::uint64_t cell = grid626_cell(q);
        if (cell == last) continue;
        last = cell;
        // `last` catches repeats within a row cheaply; this catches the cells that neighbouring
        // rows share, whose trees would otherwise be checked again for each row.
        if (!seen.insert(cell).second) continue;
        if (const auto it = world.felled_tree_cells.find(cell); it != world.felled_tree_cells.end()) consider(it->second);
      }
    }
  };
  // The cost of the full pass is counted in filled cells, that of a scan in lattice points. With
  // 500 filled cells, 625 zone points and a larger disc, the whole index is read; with 5000 cells
  // the zones are scanned.
  if (table <= zone_points && table <= view_points) {
    for (const auto& [cell, ids] : world.felled_tree_cells) consider(ids);
  } else if (view_points < zone_points) {
    scan_lattice(*v, view_k, true);
  } else {
    for (const Reach& z : zones) scan_lattice(z.centre, z.k, false);
  }
  std::sort(trees.begin(), trees.end());
  return trees;
}

// Of the trees felled since the last sweep, those a client whose view stayed
// has yet to get: still felled, not known, visible to it.
std::vector<std::uint64_t> felled_trees_entering(const WorldState& world, const ConnectedClient& c,
                                                 const std::vector<std::uint64_t>& fresh) {
  std::vector<std::uint64_t> trees;
  IdSet taken;
  for (const std::uint64_t id : fresh) {
    if (!world.felled_trees.contains(id) || c.known_felled_trees.contains(id) || taken.contains(id)) continue;
    const auto at = core::cell_center_dir(id);
    if (at && visible_to_client(c, *at)) {
      taken.insert(id);
      trees.push_back(id);
    }
  }
  std::sort(trees.begin(), trees.end());
  return trees;
}

// Mined veins a sweep sends one client: not yet known, visible to it.
std::vector<protocol::VeinAmount> veins_entering(const WorldState& world, const ConnectedClient& c) {
  std::vector<protocol::VeinAmount> out;
  // Only veins that have been mined have an entry here, so a client hears nothing of a vein that
  // is still full.
  for (const auto& [id, remaining] : world.vein_remaining) {
    if (c.known_veins.contains(id)) continue;
    // An entry whose vein is not in the table is passed over without becoming known, so a later
    // sweep can still send it once the veins are loaded.
    const auto vein = world.veins.find(id);
    if (vein != world.veins.end() && visible_to_client(c, vein->second.position)) out.push_back({id, remaining});
  }
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.vein < b.vein; });
  return out;
}

// Cuts the mixed list into slices first and splits each slice by kind, so a slice makes one or two
// messages. A slice holding vein 7 with 0 left and vein 9 with 40 left sends 7 as exhausted and 9
// with its amount.
void send_vein_lists(const ClientSender& to, const std::vector<protocol::VeinAmount>& veins) {
  for (std::size_t start = 0; start < veins.size(); start += protocol::kVeinBatch) {
    const std::size_t end = std::min(veins.size(), start + protocol::kVeinBatch);
    std::vector<std::uint64_t> gone;
    std::vector<protocol::VeinAmount> amounts;
    for (std::size_t i = start; i < end; ++i) {
      if (veins[i].remaining == 0) {
        gone.push_back(veins[i].vein);
      } else {
        amounts.push_back(veins[i]);
      }
    }
    if (!gone.empty()) send_to_client(to, ServerMsg::VeinsExhausted{std::move(gone)});
    if (!amounts.empty()) send_to_client(to, ServerMsg::VeinAmounts{std::move(amounts)});
  }
}

// Copies records in ascending id order. Ids missing from the table drop out, so the result can be
// shorter than the list; a repeated id would be copied twice, so callers pass each id once.
template <typename Record, typename Table>
std::vector<Record> records_of(const Table& table, std::vector<std::uint64_t> ids) {
  std::sort(ids.begin(), ids.end());
  std::vector<Record> out;
  out.reserve(ids.size());
  for (const std::uint64_t id : ids) {
    if (const auto it = table.find(id); it != table.end()) out.push_back(it->second);
  }
  return out;
}

// Ids of `now` (sorted, each once) not in `known`, and of `known` not in
// `now`; `known` becomes `now`, changed only where it differs.
std::pair<std::vector<std::uint64_t>, std::vector<std::uint64_t>> exchange_known(IdSet& known,
                                                                          const std::vector<std::uint64_t>& now) {
  std::vector<std::uint64_t> added, removed;
  for (const std::uint64_t id : now) {
    if (!known.contains(id)) added.push_back(id);
  }
  // Every id of `now` not added is known: the rest of `known` left the view.
  if (known.size() > now.size() - added.size()) {
    for (const std::uint64_t id : known) {
      if (!std::binary_search(now.begin(), now.end(), id)) removed.push_back(id);
    }
  }
  // Erased after the walk above, because erasing from the set while iterating over it would upset
  // the iteration.
  for (const std::uint64_t id : removed) known.erase(id);
  known.insert(added.begin(), added.end());
  return {std::move(added), std::move(removed)};
}

// Up to `cap` deferred units the client still holds; the rest wait.
std::vector<std::uint64_t> take_deferred_units(ConnectedClient& c, std::size_t cap) {
  std::vector<std::uint64_t> out;
  for (auto it = c.deferred_units.begin(); it != c.deferred_units.end() && out.size() < cap;) {
    // Ids the client no longer knows are thrown away without counting towards `cap`. If the set
    // yields 5, 6, 7, 8 in that order, only 5 is unknown and the cap is 2, then 6 and 7 are
    // returned, 5 is dropped and 8 waits.
    if (c.known_units.contains(*it)) out.push_back(*it);
    it = c.deferred_units.erase(it);
  }
  return out;
}

void sort_unique(std::vector<std::uint64_t>& ids) {
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
}

}  // namespace

// The dot product of two unit vectors does not go below -1, so a threshold of -2 admits every
// point, rounding included. The direction has no influence.
std::vector<Zone> spectator_zones() { return {Zone{Vec3d(1.0, 0.0, 0.0), -2.0}}; }

// Collects what a player may see: the zones of the player and of the guild's members, plus a disc
// around each of the player's own scouts. Scouts of other guild members add nothing.
std::vector<Zone> view_zones_of(const WorldState& world, const PlayerId& player) {
  std::vector<Zone> zones;
  std::vector<PlayerId> members{player};
  for (const PlayerId& m : guild_of_player(world, player)) {
    if (m != player) members.push_back(m);
  }
  for (const PlayerId& m : members) {
    const auto own = player_zones(world, m);
    for (const auto& z : own) zones.push_back(zone_around(z.centre, z.radius));
    // The settlement discs are a fallback for a member without zones; one zone is enough to switch
    // them off for that member.
    if (!own.empty()) continue;
    for (const std::uint64_t s : existing_settlements_of(world, m)) {
      // at() throws on a missing id, so this relies on existing_settlements_of returning only
      // settlements that are in the table.
      zones.push_back(zone_around(world.settlements.at(s).center, kZoneRadius));
    }
  }
  if (const auto owned = world.units_by_owner.find(player); owned != world.units_by_owner.end()) {
    const double vision = protocol::balance::current_balance()->people.scout_vision_gu;
    for (const std::uint64_t id : owned->second) {
      const auto u = world.units.find(id);
      // The disc is centred on the scout's position at game_time. While a scout walks, the zones
      // differ from one sweep to the next, and the sweep then searches the client's whole view for
      // felled trees.
      if (u != world.units.end() && u->second.kind == protocol::UnitKind::Scout)
        zones.push_back(zone_around(position_now(u->second, world.game_time), vision));
    }
  }
  return zones;
}

// `p` has to be of unit length for the comparison with a cosine to hold. An empty list of zones
// shows nothing.
bool in_zones(const std::vector<Zone>& zones, const Vec3d& p) {
  return std::any_of(zones.begin(), zones.end(), [&](const Zone& z) { return core::dot3(z.direction, p) >= z.threshold; });
}

// Asks for zoom, view disc and zones, in that order. Without a viewpoint the disc test falls away
// and the zones decide alone. The zones are those stored in the client's entry, so they must be up
// to date before this is called.
bool visible_to_client(const ConnectedClient& client, const Vec3d& point) {
  if (!zoomed_in(client)) return false;
  const Vec3d p = unit(point);
  if (const auto v = client_viewpoint(client); v && core::dot3(*v, p) < kViewCos) return false;
  return in_zones(client.zones, p);
}

// Samples a 5 by 5 lattice around the point, two bucket steps (pi / 8) each way, and returns the
// buckets hit, at most 25. These are only candidates: callers still test each object's exact
// distance. Samples that fall into the same bucket are merged so its contents are not gone through
// twice.
std::vector<std::size_t> view_buckets_around(const Vec3d& point) {
  const Vec3d n = unit(point);
  const core::TangentFrame f = core::tangent_frame(n);
  std::vector<std::size_t> out;
  for (double a = -2; a <= 2; ++a) {
    for (double b = -2; b <= 2; ++b) {
      const std::size_t bucket = view_bucket(unit(n + (a * f.t1 + b * f.t2) * kBucketStep));
      if (std::find(out.begin(), out.end(), bucket) == out.end()) out.push_back(bucket);
    }
  }
  return out;
}

// Groups units in their given order and closes a batch before the unit that would exceed a limit.
// If the point limit were 100, routes of 60, 30 and 20 points would give one batch of 90 and one
// of 20. A single route over the limit still goes out, in a batch of its own.
std::vector<ServerMsg> batch_units(std::vector<protocol::UnitRecord> units) {
  std::vector<ServerMsg> out;
  std::vector<protocol::UnitRecord> batch;
  std::size_t points = 0;
  auto close = [&] {
    if (batch.empty()) return;
    // The byte budget only splits further (a record too large for any frame is left out, logged).
    for (auto& m : protocol::batch_messages<ServerMsg::Units>(std::move(batch), protocol::kUnitBatch)) {
      out.push_back(std::move(m));
    }
    // The vector was moved from; clear() puts it back into a known state before it is filled
    // again.
    batch.clear();
    points = 0;
  };
  for (auto& u : units) {
    if (!batch.empty() && (batch.size() >= kUnitsPerBatch || points + u.route.points.size() > kPathPointsPerBatch))
      close();
    points += u.route.points.size();
    batch.push_back(std::move(u));
  }
  close();
  return out;
}

void send_visible_world(WorldState& world) {
  const auto fresh_trees = std::exchange(world.felled_since_sweep, {});
  // Counted even when the sweep returns early below, because its list of fresh trees is used up
  // all the same. A client last swept at 7 that meets sweep 9 fails the `sweep + 1` test and has
  // its view searched in full, so trees taken by sweep 8 are not lost to it.
  const std::uint64_t sweep = ++world.view_sweeps;
  if (world.clients.empty() || (world.units.empty() && world.buildings.empty())) return;
  const double now = world.game_time;
  world.unit_positions.clear();
  for (auto& bucket : world.unit_buckets) bucket.clear();
  for (const auto& [id, u] : world.units) {
    const Vec3d p = position_now(u, now);
    // A unit nowhere (a broken route or clock) is seen by nobody.
    if (!placed(p)) continue;
    // The size before the append is the index the new entry is about to get, so this line has to
    // stay ahead of the emplace_back.
    world.unit_buckets[view_bucket(p)].push_back(static_cast<std::uint32_t>(world.unit_positions.size()));
    world.unit_positions.emplace_back(id, p);
  }
  // Building positions by view bucket, found once per sweep for every client.
  std::array<std::vector<std::pair<std::uint64_t, Vec3d>>, kViewBuckets> placed_buildings;
  for (std::size_t bucket = 0; bucket < kViewBuckets; ++bucket) {
    for (const std::uint64_t id : world.building_buckets[bucket]) {
      if (const auto b = world.buildings.find(id); b != world.buildings.end())
        placed_buildings[bucket].emplace_back(id, unit(b->second.at));
    }
  }
  // One client's sweep reads the world and changes only that client's entry
  // and queue, so the clients can be shared out among a few threads.
  auto sweep_client = [&](const PlayerId& player, std::vector<std::uint64_t>& units,
                          std::vector<std::uint64_t>& buildings) {
    // at() only looks up. An operator that could insert would change the table while other threads
    // read it.
    ConnectedClient& c = world.clients.at(player);
    const auto v = client_viewpoint(c);
    // Renewed before anything else, since in_zones and visible_to_client below read them from the
    // entry.
    c.zones = c.spectator ? spectator_zones() : view_zones_of(world, player);

    units.clear();
    buildings.clear();
    // A player's own units and buildings are listed wherever they are, without a view or zone
    // test. A client without a viewpoint gets just these.
    if (const auto own = world.units_by_owner.find(player); own != world.units_by_owner.end())
      units.assign(own->second.begin(), own->second.end());
    if (const auto own = world.buildings_by_owner.find(player); own != world.buildings_by_owner.end())
      buildings.assign(own->second.begin(), own->second.end());
    if (v) {
      for (const std::size_t bucket : view_buckets_around(*v)) {
        for (const std::uint32_t k : world.unit_buckets[bucket]) {
          const auto& [id, p] = world.unit_positions[k];
          if (core::dot3(p, *v) >= kViewCos && in_zones(c.zones, p)) units.push_back(id);
        }
        for (const auto& [id, p] : placed_buildings[bucket]) {
          if (core::dot3(p, *v) >= kViewCos && in_zones(c.zones, p)) buildings.push_back(id);
        }
      }
    }
    // Own units in view were added twice, and exchange_known needs its ids sorted and each once.
    sort_unique(units);
    sort_unique(buildings);
    std::vector<std::uint64_t> trees;
    std::vector<protocol::VeinAmount> veins;
    if (zoomed_in(c)) {
      FelledTreeSweep looked{sweep, v, c.zones};
      // If this client was in the previous sweep and neither viewpoint nor zones have changed,
      // trees not yet sent can only be among those felled since. Otherwise the whole view has to
      // be searched.
      const bool same_view = c.felled_sweep && c.felled_sweep->sweep + 1 == sweep &&
                             c.felled_sweep->viewpoint == v && c.felled_sweep->zones == c.zones;
      trees = same_view ? felled_trees_entering(world, c, fresh_trees) : felled_trees_entering(world, c, v);
      c.felled_sweep = std::move(looked);
      veins = veins_entering(world, c);
    } else {
      // Forgetting the last look makes the client's next zoomed-in sweep a full search, which
      // finds the trees felled while it was zoomed out.
      c.felled_sweep.reset();
    }
    auto [units_added, units_removed] = exchange_known(c.known_units, units);
    auto [buildings_added, buildings_removed] = exchange_known(c.known_buildings, buildings);
    // Deferred units wait while the client's queue is long; as the set holds each id once, many
    // changes end in one record with the latest state. This comes after exchange_known so that
    // units that have just left the view are dropped.
    const auto deferred = c.sender.pending_bytes() < kDeferredQueueBytes
                              ? take_deferred_units(c, kDeferredUnitsPerSweep)
                              : std::vector<std::uint64_t>{};
    // Has to happen before `trees` is moved into send_ids.
    c.known_felled_trees.insert(trees.begin(), trees.end());
    for (const auto& w : veins) c.known_veins.insert(w.vein);

    send_ids<ServerMsg::TreesFelled>(c.sender, std::move(trees), protocol::kTreeBatch);
    send_vein_lists(c.sender, veins);
    send_all(c.sender, batch_units(records_of<protocol::UnitRecord>(world.units, std::move(units_added))));
    send_ids<ServerMsg::UnitsGone>(c.sender, std::move(units_removed), protocol::kUnitsGoneBatch);
    send_all(c.sender, batch_units(records_of<protocol::UnitRecord>(world.units, deferred)));
    auto added = records_of<protocol::BuildingRecord>(world.buildings, std::move(buildings_added));
    if (!added.empty())
      send_all(c.sender, protocol::batch_messages<ServerMsg::Buildings>(std::move(added), protocol::kBuildingBatch));
    send_ids<ServerMsg::BuildingsGone>(c.sender, std::move(buildings_removed), protocol::kBuildingBatch);
  };
  const auto players = connected_player_ids(world);
  // Rounded up: 70 players make 5 chunks, the last with players 64 to 69, shared among 4 threads.
  const std::size_t chunks = (players.size() + kSweepChunk - 1) / kSweepChunk;
  const std::size_t threads = players.size() < kParallelSweepClients ? 1 : kSweepThreads;
  nav::for_each_index("view-sweep", chunks, threads, [&](std::size_t k) {
    // Reused from client to client within a chunk to save allocations, and separate for each chunk
    // so that threads do not share them.
    std::vector<std::uint64_t> units, buildings;
    const std::size_t end = std::min(players.size(), (k + 1) * kSweepChunk);
    for (std::size_t i = k * kSweepChunk; i < end; ++i) sweep_client(players[i], units, buildings);
  });
}

namespace {

// Holding is tied to the thread that asked for it: changes sent by other threads meanwhile still
// go out directly. Null means that this thread is not holding.
std::vector<std::uint64_t>* held_by_this_thread(WorldState& world) {
  const auto self = std::this_thread::get_id();
  for (auto& [thread, ids] : world.held_unit_updates) {
    if (thread == self) return &ids;
  }
  return nullptr;
}

// The units as they stand now (those still in the world), each once.
std::vector<protocol::UnitRecord> standing(std::vector<std::uint64_t> ids, const WorldState& world) {
  sort_unique(ids);
  return records_of<protocol::UnitRecord>(world.units, std::move(ids));
}

void push_unit_updates(WorldState& world, std::span<const protocol::UnitRecord> units,
                       std::size_t max_threads = kUnitPushThreads) {
  if (units.empty() || world.clients.empty()) return;
  std::vector<std::vector<Vec3d>> paths;
  paths.reserve(units.size());
  for (const auto& u : units) {
    std::vector<Vec3d> p;
    p.reserve(u.route.points.size());
    // Route points are normalised once here, since they are compared with the viewpoint of client
    // after client.
    for (const Vec3d& q : u.route.points) p.push_back(unit(q));
    paths.push_back(std::move(p));
  }
  // Each client's part reads the units and changes only that client's entry
  // and queue: a large batch to many clients is shared out among threads.
  std::vector<std::pair<const PlayerId*, ConnectedClient*>> clients;
  clients.reserve(world.clients.size());
  for (auto& [player, c] : world.clients) clients.emplace_back(&player, &c);
  auto push_to = [&](const PlayerId& player, ConnectedClient& c) {
    const auto v = client_viewpoint(c);
    std::vector<protocol::UnitRecord> sent;
    std::vector<std::uint64_t> others;
    for (std::size_t i = 0; i < units.size(); ++i) {
      const auto& u = units[i];
      // Any point of the route in view is enough, so a unit that will walk into view is sent when
      // its route changes, not on arrival. Zones are not consulted here; the next sweep does that.
      const bool seen = u.owner == player || c.known_units.contains(u.id) ||
                        (v && std::any_of(paths[i].begin(), paths[i].end(),
                                          [&](const Vec3d& p) { return core::dot3(p, *v) >= kPushCos; }));
      if (!seen) continue;
      // Marked as known even if the record is deferred below, because take_deferred_units passes
      // on known ids only.
      c.known_units.insert(u.id);
      if (u.owner != player) others.push_back(u.id);
      sent.push_back(u);
    }
    // Only the ids are kept, and the records are read again when the sweep sends them. The
    // player's own units in the batch still go out at once.
    if (others.size() > kDirectFanOut) {
      // Someone else's large batch: this client gets it with the sweep, coalesced.
      c.deferred_units.insert(others.begin(), others.end());
      std::erase_if(sent, [&](const protocol::UnitRecord& u) { return u.owner != player; });
    }
    if (!sent.empty()) send_all(c.sender, batch_units(std::move(sent)));
  };
  const std::size_t chunks = (clients.size() + kSweepChunk - 1) / kSweepChunk;
  // 500 units for 40 clients make 20000 pairs and use several threads; 499 units stay on one.
  const std::size_t threads = units.size() * clients.size() < kParallelPushPairs ? 1 : max_threads;
  nav::for_each_index("unit-push", chunks, threads, [&](std::size_t k) {
    const std::size_t end = std::min(clients.size(), (k + 1) * kSweepChunk);
    for (std::size_t i = k * kSweepChunk; i < end; ++i) push_to(*clients[i].first, *clients[i].second);
  });
}

}  // namespace

// Holds do not nest: a second call on the same thread changes nothing, and one
// stop_holding_unit_updates ends the hold.
void hold_unit_updates(WorldState& world) {
  if (held_by_this_thread(world)) return;
  world.held_unit_updates.emplace_back(std::this_thread::get_id(), std::vector<std::uint64_t>());
}

// The ids returned have not been sent, so the caller has to pass them on, for example to
// send_units_as_they_stand. They can contain repeats. A thread that was not holding gets an empty
// list.
std::vector<std::uint64_t> stop_holding_unit_updates(WorldState& world) {
  const auto self = std::this_thread::get_id();
  const auto it = std::find_if(world.held_unit_updates.begin(), world.held_unit_updates.end(),
                               [&](const auto& h) { return h.first == self; });
  if (it == world.held_unit_updates.end()) return {};
  auto ids = std::move(it->second);
  world.held_unit_updates.erase(it);
  return ids;
}

// Records are read at the time of sending: a unit that changed five times while held goes out
// once, in its latest state, and one removed in the meantime is left out.
void send_units_as_they_stand(WorldState& world, std::vector<std::uint64_t> ids, std::size_t threads) {
  // Without a client nobody gets them: no copy of the records.
  if (!ids.empty() && !world.clients.empty()) push_unit_updates(world, standing(std::move(ids), world), threads);
}

void send_unit_updates_in_view(WorldState& world, std::span<const protocol::UnitRecord> units) {
  auto* held = world.held_unit_updates.empty() ? nullptr : held_by_this_thread(world);
  if (!held) {
    push_unit_updates(world, units);
    return;
  }
  for (const auto& u : units) held->push_back(u.id);
  // A full batch is sent early and the hold goes on with an empty list, so the ids kept by a long
  // step stay bounded.
  if (held->size() >= kUnitsPerBatch) send_units_as_they_stand(world, std::exchange(*held, {}));
}

// Follows the same rule as the unit push, with one position in place of a route, but runs on the
// calling thread and defers nothing.
void send_building_updates_in_view(WorldState& world, std::span<const protocol::BuildingRecord> buildings) {
  if (buildings.empty() || world.clients.empty()) return;
  for (auto& [player, c] : world.clients) {
    const auto v = client_viewpoint(c);
    std::vector<protocol::BuildingRecord> sent;
    for (const auto& b : buildings) {
      const bool seen = b.owner == player || c.known_buildings.contains(b.id) ||
                        (v && core::dot3(unit(b.at), *v) >= kPushCos);
      if (!seen) continue;
      c.known_buildings.insert(b.id);
      sent.push_back(b);
    }
    if (!sent.empty())
      send_all(c.sender, protocol::batch_messages<ServerMsg::Buildings>(std::move(sent), protocol::kBuildingBatch));
  }
}

void send_unit_update_in_view(WorldState& world, const protocol::UnitRecord& unit) {
  send_unit_updates_in_view(world, std::span(&unit, 1));
}
void send_building_update_in_view(WorldState& world, const protocol::BuildingRecord& building) {
  send_building_updates_in_view(world, std::span(&building, 1));
}

// Tells the clients that see the vein now. known_veins stays untouched, so a client that did not
// know the vein gets it once more with a sweep.
void send_vein_update(WorldState& world, std::uint64_t vein, bool has_ore, std::uint32_t remaining) {
  const auto it = world.veins.find(vein);
  if (it == world.veins.end()) return;
  for (const auto& [player, c] : world.clients) {
    if (!visible_to_client(c, it->second.position)) continue;
    if (has_ore) {
      send_to_client(c.sender, ServerMsg::VeinAmounts{{{vein, remaining}}});
    } else {
      send_to_client(c.sender, ServerMsg::VeinsExhausted{{vein}});
    }
  }
}

void send_felled_trees(WorldState& world, const std::vector<std::uint64_t>& trees) {
  if (trees.empty()) return;
  std::vector<std::pair<std::uint64_t, Vec3d>> placed;
  for (const std::uint64_t id : trees) {
    // A tree's id yields its position; ids that give none are left out.
    if (const auto at = core::cell_center_dir(id)) placed.emplace_back(id, *at);
  }
  for (auto& [player, c] : world.clients) {
    std::vector<std::uint64_t> sent;
    for (const auto& [id, at] : placed) {
      if (visible_to_client(c, at)) sent.push_back(id);
    }
    // Recorded before `sent` is moved away, and needed because the next sweep meets the same trees
    // in felled_since_sweep and would send them again.
    c.known_felled_trees.insert(sent.begin(), sent.end());
    send_ids<ServerMsg::TreesFelled>(c.sender, std::move(sent), protocol::kTreeBatch);
  }
}

std::vector<std::uint64_t> settlements_in_view(HallsByBucket& halls, const ConnectedClient& client) {
  std::vector<std::uint64_t> out;
  const auto v = client_viewpoint(client);
  if (!v) return out;
  const WorldState& world = halls.world;
  for (const std::size_t bucket : view_buckets_around(*v)) {
    auto& found = halls.found[bucket];
    // Filled on first use and shared by the clients asked about afterwards. An engaged but empty
    // list means the bucket was searched and has no settlement, so it is not searched again. The
    // cache matches the world only as long as buildings and settlements do not change.
    if (!found) {
      found.emplace();
      for (const std::uint64_t id : world.building_buckets[bucket]) {
        if (!world.settlements.contains(id)) continue;
        if (const auto b = world.buildings.find(id); b != world.buildings.end())
          found->emplace_back(id, unit(b->second.at));
      }
    }
    for (const auto& [id, at] : *found) {
      if (core::dot3(at, *v) >= kViewCos) out.push_back(id);
    }
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

void send_units_at_join(WorldState& world, const PlayerId& player) {
  const auto it = world.clients.find(player);
  if (it == world.clients.end()) return;
  ConnectedClient& c = it->second;
  send_to_client(c.sender, ServerMsg::UnitsReset{});
  const auto v = client_viewpoint(c);
  std::vector<protocol::UnitRecord> kept;
  for (const auto& [id, u] : world.units) {
    // Distance alone decides here for other players' units; the first sweep applies the zones and
    // sends those outside them as gone.
    if (u.owner == player || (v && core::dot3(unit(position_now(u, world.game_time)), *v) >= kViewCos))
      kept.push_back(u);
  }
  std::sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
  c.known_units.clear();
  // Filled before `kept` is moved away. Without it the next sweep would send these units a second
  // time.
  for (const auto& u : kept) c.known_units.insert(u.id);
  send_all(c.sender, batch_units(std::move(kept)));
}

// Sends only the reset and returns the records. They are already marked as known, so the caller
// must deliver them: the sweep will not send them again.
std::vector<protocol::BuildingRecord> buildings_at_join(WorldState& world, const PlayerId& player) {
  const auto it = world.clients.find(player);
  if (it == world.clients.end()) return {};
  ConnectedClient& c = it->second;
  send_to_client(c.sender, ServerMsg::BuildingsReset{});
  const auto v = client_viewpoint(c);
  std::vector<protocol::BuildingRecord> kept;
  for (const auto& [id, b] : world.buildings) {
    if (b.owner == player || (v && core::dot3(unit(b.at), *v) >= kViewCos)) kept.push_back(b);
  }
  std::sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
  c.known_buildings.clear();
  for (const auto& b : kept) c.known_buildings.insert(b.id);
  return kept;
}

void send_veins_at_join(WorldState& world, ConnectedClient& c, const std::optional<Vec3d>& v) {
  send_to_client(c.sender, ServerMsg::VeinsReset{});
  std::vector<std::uint64_t> gone;
  std::vector<protocol::VeinAmount> amounts;
  for (const auto& [id, remaining] : world.vein_remaining) {
    const auto vein = world.veins.find(id);
    if (vein == world.veins.end()) continue;
    const Vec3d p = unit(vein->second.position);
    // Uses the zones in the client's entry, which must be set before this call. Unlike the sweep,
    // it does not ask for the zoom.
    if ((v && core::dot3(*v, p) < kViewCos) || !in_zones(c.zones, p)) continue;
    if (remaining == 0) {
      gone.push_back(id);
    } else {
      amounts.push_back({id, remaining});
    }
    c.known_veins.insert(id);
  }
  std::sort(gone.begin(), gone.end());
  std::sort(amounts.begin(), amounts.end(), [](const auto& a, const auto& b) { return a.vein < b.vein; });
  send_ids<ServerMsg::VeinsExhausted>(c.sender, std::move(gone), protocol::kVeinBatch);
  if (!amounts.empty())
    send_all(c.sender, protocol::batch_messages<ServerMsg::VeinAmounts>(std::move(amounts), protocol::kVeinBatch));
}

void send_felled_trees_at_join(WorldState& world, ConnectedClient& c, const std::optional<Vec3d>& v) {
  send_to_client(c.sender, ServerMsg::FelledTreesReset{});
  // Without a viewpoint (a spectator that has not reported its view yet) no
  // tree is within its sight: the whole planet's would be listed, and every
  // joining spectator would cost that under the world lock. The sweep sends
  // its view's trees once it reports one and zooms in.
  if (!v) return;
  std::vector<std::uint64_t> kept;
  // Judged by the clock, not just by the table: a tree whose regrowth time has passed is left out
  // even if its entry is still there.
  for (const std::uint64_t id : felled_trees_not_regrown(world, world.game_time)) {
    const auto at = core::cell_center_dir(id);
    if (!at || core::dot3(*v, *at) < kViewCos || !in_zones(c.zones, *at)) continue;
    kept.push_back(id);
  }
  std::sort(kept.begin(), kept.end());
  c.known_felled_trees.insert(kept.begin(), kept.end());
  send_ids<ServerMsg::TreesFelled>(c.sender, std::move(kept), protocol::kTreeBatch);
}

}  // namespace quarn::server
