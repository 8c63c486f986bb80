#pragma once
// Taking ore from a vein: only what was mined is world state (`vein_remaining`).
// World lock held.

#include <cstdint>

#include "quarn/server/world_state.hpp"

namespace quarn::server {

enum class MineState : std::uint8_t { OreLeft, Exhausted, UnknownVein };
struct MineResult {
  std::uint32_t remaining = 0;
  MineState state = MineState::UnknownVein;
};

// What is left of a vein: its entry in `vein_remaining`, else its amount (0 for an unknown vein).
std::uint32_t vein_remaining_amount(const WorldState& world, std::uint64_t vein);
MineResult mine_vein(WorldState& world, std::uint64_t vein, std::uint32_t amount);

// A player's own mining: one of the sender's units must stand within 30
// units of the vein; at most 20 ore per request. A sender with nobody near
// gets a notice; viewers of the vein get its new amount.
inline constexpr std::uint32_t kMaxMinedPerRequest = 20;
inline constexpr const char* kNobodyNearVein = "non hai nessuno vicino a quel giacimento";
void mine_vein_for_player(WorldState& world, const PlayerId& sender, std::uint64_t vein, std::uint32_t amount);

}  // namespace quarn::server
