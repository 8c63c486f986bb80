#pragma once
// The unit-id lists of orders, stops, moves and placements: a list longer than
// the units its sender owns (or than the balance's cap on units per player)
// is refused whole; one that passes is handled once per unit. A few ids more
// than owned are let through: units that died while the order was on its way
// are still in an honest client's selection (they are skipped one by one).

#include <cstdint>
#include <optional>
#include <vector>

#include "quarn/server/world_state.hpp"

namespace quarn::server {

inline constexpr std::size_t kUnitListSlack = 64;

// None when `count` ids are allowed for `sender`; otherwise the most allowed.
// World lock held.
std::optional<std::size_t> unit_list_refusal(const WorldState& world, const PlayerId& sender, std::size_t count);

// Drops repeated ids, keeping each first occurrence in its place.
void drop_repeated_ids(std::vector<std::uint64_t>& ids);

}  // namespace quarn::server
