/*
 * Bounds and tidies the lists of unit ids that a player sends: one function returns the allowed
 * length when a list is too long, the other removes repeats in place.
 */
#include "quarn/server/unit_lists.hpp"

#include <algorithm>

#include "quarn/protocol/balance/state.hpp"

namespace quarn::server {

std::optional<std::size_t> unit_list_refusal(const WorldState& world, const PlayerId& sender, std::size_t count) {
  const auto balance = protocol::balance::current_balance();
  std::uint64_t limit = balance->people.max_units_per_player;
  const auto owned = world.units_by_owner.find(sender);
  const std::uint64_t own = owned == world.units_by_owner.end() ? 0 : owned->second.size();
  // The lower bound wins; a player without units still gets kUnitListSlack ids.
  limit = std::min<std::uint64_t>(limit, own + kUnitListSlack);
  if (count <= limit) return std::nullopt;
  return static_cast<std::size_t>(limit);
}

void drop_repeated_ids(std::vector<std::uint64_t>& ids) {
  IdSet seen;
  seen.reserve(ids.size());
  std::erase_if(ids, [&](std::uint64_t id) { return !seen.insert(id).second; });
}

}  // namespace quarn::server
