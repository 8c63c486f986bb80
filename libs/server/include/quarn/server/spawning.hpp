#pragma once
// Units created by a staff command: free standing spots around a position,
// the owner's unit limits from the current balance, villagers and soldiers
// homed at the owner's nearest Town Hall.

#include <cstdint>
#include <optional>
#include <string>

#include "quarn/server/nav/nav_context.hpp"
#include "quarn/server/world_state.hpp"

namespace quarn::server {

inline constexpr std::uint32_t kMaxSpawnSpots = 20000;

// Scouts of the owner that exist.
std::uint64_t count_scouts(const WorldState& world, const PlayerId& owner);

// Creates up to `count` units; how many were created (0 before the game
// starts, without free ground, or at a limit). Takes the world lock itself.
std::uint32_t spawn_units_task(const WorldHandle& world, const nav::NavContext& nav, const PlayerId& owner,
                               const Vec3d& position, std::uint32_t count, protocol::UnitKind kind);

// The staff reply once the spawn ran: "spawn di {} {}" with the count created.
std::string spawn_reply_text(std::uint32_t created, protocol::UnitKind kind);

}  // namespace quarn::server
