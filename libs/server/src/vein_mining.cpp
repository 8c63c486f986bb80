/*
 * Takes ore out of veins, on a player's request or directly. The vein_remaining table has an entry
 * only once a vein has been mined; until then the generated amount counts as what is left. A
 * player's request has to find one of the player's own units in reach, is then capped and applied,
 * and the new amount goes to the clients that see the vein.
 */
#include "quarn/server/vein_mining.hpp"

#include <algorithm>

#include "quarn/protocol/geometry.hpp"
#include "quarn/server/replies.hpp"
#include "quarn/server/view_updates.hpp"
#include "quarn/server/world_geometry.hpp"

namespace quarn::server {
namespace {

constexpr double kMiningReachCos = 0.9999972283581411;  // cos(30 / 12742)

}  // namespace

std::uint32_t vein_remaining_amount(const WorldState& world, std::uint64_t vein) {
  const auto v = world.veins.find(vein);
  if (v == world.veins.end()) return 0;
  const auto r = world.vein_remaining.find(vein);
  return r == world.vein_remaining.end() ? v->second.amount : r->second;
}

MineResult mine_vein(WorldState& world, std::uint64_t vein, std::uint32_t amount) {
  if (!world.veins.contains(vein)) return {0, MineState::UnknownVein};
  const std::uint32_t r = vein_remaining_amount(world, vein);
  if (r == 0) return {0, MineState::Exhausted};
  // Clamped so that the unsigned subtraction cannot wrap: with 5 left, asking for 8 leaves 0 and
  // asking for 3 leaves 2.
  const std::uint32_t left = amount >= r ? 0 : r - amount;
  world.vein_remaining.insert_or_assign(vein, left);
  return {left, amount >= r ? MineState::Exhausted : MineState::OreLeft};
}

void mine_vein_for_player(WorldState& world, const PlayerId& sender, std::uint64_t vein, std::uint32_t amount) {
  const auto v = world.veins.find(vein);
  if (v == world.veins.end()) return;
  const Vec3d at = unit(v->second.position);
  bool near = false;
  if (const auto owned = world.units_by_owner.find(sender); owned != world.units_by_owner.end()) {
    for (const std::uint64_t id : owned->second) {
      const auto u = world.units.find(id);
      if (u == world.units.end() || u->second.route.points.empty()) continue;
      const Vec3d p = protocol::position_on_path(u->second.route, world.game_time, kPlanet).position;
      if (core::dot3(unit(p), at) >= kMiningReachCos) {
        near = true;
        break;
      }
    }
  }
  if (!near) {
    send_notice(world, sender, kNobodyNearVein);
    return;
  }
  const MineResult r = mine_vein(world, vein, std::min(amount, kMaxMinedPerRequest));
  if (r.state == MineState::UnknownVein) return;
  // A vein that was already empty comes back as Exhausted too, so its viewers are told again.
  send_vein_update(world, vein, r.state == MineState::OreLeft, r.remaining);
  world.overlays_dirty = true;
}

}  // namespace quarn::server
