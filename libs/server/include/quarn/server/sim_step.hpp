#pragma once
// The once-a-second simulation step of the world tick: the clock moves (not
// while frozen), expired balance events retire, every client gets the clock
// and what changed in its view, the settlement passes run (views, live and
// dormant, due days); every 30th tick finished walks are settled, and on the
// ticks between felled trees due grow back (at most kMaxRegrowthsPerStep a
// tick, oldest first). The step takes the world lock for its own stretches,
// never across the whole step.

#include <cstdint>

#include "quarn/server/nav/nav_context.hpp"
#include "quarn/server/world_state.hpp"

namespace quarn::server {

// Ticks between sweeps of finished walks (and saves).
inline constexpr std::uint64_t kSweepTicks = 30;

// `tick` counts world ticks from 1; `dt` is the real seconds since the last
// one. True when a save should follow (only on sweep ticks, and only when
// something is marked for saving: trees grown back since mark the overlays).
// Call without the lock.
bool sim_step(const WorldHandle& world, const nav::NavContext& nav, std::uint64_t tick, double dt);

// Walks that have ended (strictly before now) collapse to their last point,
// standing, and leave the path index. World lock held.
void settle_finished_paths(WorldState& world);

}  // namespace quarn::server
