#pragma once
// Live and dormant settlements. A settlement some client looks at is live:
// its villagers walk about as units doing jobs. One nobody has looked at for
// a while turns dormant: its villagers fold into tallies on its record and
// its production is booked in closed form; they come back, in batches of at
// most 64, when a client comes near again. Live time counts in real seconds,
// whatever the game speed. Each operation takes the world lock itself.

#include <cstdint>

#include "quarn/server/nav/nav_context.hpp"
#include "quarn/server/world_state.hpp"

namespace quarn::server {

// Villagers that appear per wake-up call at most.
inline constexpr std::size_t kWakeBatch = 64;

// Extends the live time of every settlement a client sees, then turns the
// expired ones dormant and the newly seen ones live (dormancy first).
void update_live_settlements(const WorldHandle& world, const nav::NavContext& nav);
// Folds a live settlement's villagers into its tallies (what they carry goes
// into the hall as room allows); the number folded. 0 for a missing or dormant one.
std::uint64_t collapse_settlement(const WorldHandle& world, std::uint64_t settlement);
// Books the settlement's production, then brings up to 64 counted villagers
// back beside the hall with the orders they stood for; live once the last
// one is back. The number that appeared.
std::uint64_t wake_settlement(const WorldHandle& world, const nav::NavContext& nav, std::uint64_t settlement);

}  // namespace quarn::server
