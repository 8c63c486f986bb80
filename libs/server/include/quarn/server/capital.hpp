#pragma once
// Founding a player's capital: a complete Town Hall with its settlement, a
// ring wall of palisade stretches and watchtowers at radius 40 (building
// sites), the trees under the hall and along the wall felled for good, the
// starting goods and villagers, and the player's home. What lets the game start.

#include <cstdint>
#include <vector>

#include "quarn/protocol/records.hpp"
#include "quarn/server/nav/nav_context.hpp"
#include "quarn/server/world_state.hpp"

namespace quarn::server {

inline constexpr double kWallRadius = 40.0;

inline constexpr const char* kRefuseFounded = "You have already founded your capital";
inline constexpr const char* kRefuseNoTerritory = "Territory not assigned yet: please wait";
inline constexpr const char* kRefuseBorder = "Too close to the border: the walls must stay inside your territory";
inline constexpr const char* kRefuseRough = "Terrain too rough: the walls would not close";

struct WallPiece {
  Vec3d position;
  float heading = 0.0f;  // local z toward the centre
  std::uint32_t slot = 0;
  std::uint8_t type = 0;  // 0 palisade stretch, 1 watchtower
};
struct WallGap {
  std::int32_t index = 0;  // the slot, or -1 ... -4 for the gates
  std::uint32_t reason = 0;  // 0 water, 1 river, 2 too steep, 3 gate
};
struct WallRing {
  std::vector<WallPiece> pieces;
  std::vector<WallGap> gaps;
  std::uint32_t total = 0;  // slots plus gates
};

WallRing wall_ring_layout(const nav::NavContext& nav, const Vec3d& centre, float heading);
// The pieces with no ore vein within 2.5 units.
std::vector<WallPiece> wall_pieces_clear_of_veins(const std::vector<WallPiece>& pieces, const nav::NavContext& nav);
// Trees under the hall (footprint + 0.6) and along the wall band, nearest first.
std::vector<std::uint64_t> capital_trees_to_fell(const nav::NavContext& nav, std::uint64_t seed, const Vec3d& centre,
                                                 double hall_footprint);
// The balance's starting villagers beside the player's capital, unless the
// player already owns a villager; they belong to the capital's settlement.
// World lock held.
std::vector<protocol::UnitRecord> spawn_starting_villagers(WorldState& world, const nav::NavContext& nav,
                                                           const PlayerId& player);

// The whole founding; takes the world lock itself. Call without it.
void found_capital_task(const WorldHandle& world, nav::NavContext& nav, const PlayerId& player, const Vec3d& position,
                        float heading);

}  // namespace quarn::server
