/*
 * Places new units on free ground around a point and announces them to the clients that can see
 * them. The number created is the smallest of the request, the free spots found and what the
 * owner's limits still allow. The spot search runs before the world is locked; the limits, the
 * creation and the announcement share one lock, so the counts cannot change in between.
 */
#include "quarn/server/spawning.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "quarn/core/log.hpp"
#include "quarn/protocol/balance/state.hpp"
#include "quarn/protocol/geometry.hpp"
#include "quarn/protocol/handshake.hpp"
#include "quarn/server/nav/group_paths.hpp"
#include "quarn/server/outbox.hpp"
#include "quarn/server/settlements.hpp"
#include "quarn/server/unit_orders.hpp"
#include "quarn/server/view_updates.hpp"
#include "quarn/server/world_geometry.hpp"

namespace quarn::server {
namespace {

constexpr double kSpawnSpacing = 0.56;  // planet units

// The operands are unsigned: a player with 12 units under a limit lowered to 10 must get 0, not a
// huge wrapped number.
std::uint64_t saturating_sub(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

}  // namespace

// Goes through the owner's index rather than the whole unit table. Ids whose unit no longer exists
// are not counted, and an owner missing from the index has 0 scouts.
std::uint64_t count_scouts(const WorldState& world, const PlayerId& owner) {
  const auto owned = world.units_by_owner.find(owner);
  if (owned == world.units_by_owner.end()) return 0;
  return static_cast<std::uint64_t>(std::count_if(owned->second.begin(), owned->second.end(), [&](std::uint64_t id) {
    const auto u = world.units.find(id);
    return u != world.units.end() && u->second.kind == protocol::UnitKind::Scout;
  }));
}

std::uint32_t spawn_units_task(const WorldHandle& world, const nav::NavContext& nav, const PlayerId& owner,
                               const Vec3d& position, std::uint32_t count, protocol::UnitKind kind) {
  if (count == 0) return 0;
  const Vec3d d = unit(position);
  // Done without the world lock, so a long search does not hold up other users of the world. The
  // request is capped at kMaxSpawnSpots.
  const auto spots = nav::free_spots_around(nav, d, std::min(count, kMaxSpawnSpots), kSpawnSpacing / kPlanet);
  if (spots.empty()) return 0;
  WorldGuard w(*world);
  if (!w->game_started) return 0;
  // people refers into the object that people_ptr holds, so the pointer must stay alive as a local
  // while the limits are read.
  const auto people_ptr = protocol::balance::current_balance();
  const auto& people = people_ptr->people;
  const auto owned = static_cast<std::uint64_t>(
      std::count_if(w->units.begin(), w->units.end(), [&](const auto& e) { return e.second.owner == owner; }));
  std::uint64_t allowed = saturating_sub(people.max_units_per_player, owned);
  // Scouts obey both limits. With 5 units left overall, a scout limit of 3 and 1 scout owned, 2
  // are allowed.
  if (kind == protocol::UnitKind::Scout) {
    allowed = std::min(allowed, saturating_sub(people.max_scouts, count_scouts(*w, owner)));
    if (allowed == 0) {
      if (const auto c = w->clients.find(owner); c != w->clients.end()) {
        send_to_client(c->second.sender, protocol::ServerMsg::PlacementRejected{
                                             fmt::format("hai già {} esploratori (il massimo)", people.max_scouts)});
      }
      return 0;
    }
  }
  // Looked up once from the centre, so the whole group shares one home. Scouts are given none, and
  // without a hall no home is recorded.
  const auto hall = nearest_town_hall(*w, owner, d);
  const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(allowed, spots.size()));
  std::vector<protocol::UnitRecord> created;
  created.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    created.push_back(spawn_unit(*w, owner, kind, protocol::single_point_path(unit(spots[i]))));
    if (hall && kind != protocol::UnitKind::Scout) w->unit_homes.insert_or_assign(created.back().id, *hall);
  }
  core::log("quarn_server")
      ->info("spawn {} unità {} per {} (totale mondo: {})", created.size(), protocol::name(kind),
             protocol::short_identity_hex(owner), w->units.size());
  send_unit_updates_in_view(*w, created);
  for (const auto& u : created) mark_unit_for_saving(*w, u.id);
  return static_cast<std::uint32_t>(created.size());
}

std::string spawn_reply_text(std::uint32_t created, protocol::UnitKind kind) {
  return fmt::format("spawn di {} {}", created, protocol::name(kind));
}

}  // namespace quarn::server
