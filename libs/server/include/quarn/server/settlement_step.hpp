#pragma once
// Each settlement's day, at six in the morning of its own solar time: its
// counted production is booked, its villagers eat from the Town Hall's store,
// morale follows the variety of food and the days of famine, and the
// population grows by one when food and housing allow, or shrinks by one
// after too many days of famine. A live settlement's population is the
// number of its villagers in the world; a dormant one's is what its tallies
// hold.

#include <cstdint>

#include "quarn/server/nav/nav_context.hpp"
#include "quarn/server/world_state.hpp"

namespace quarn::server {

// Steps every settlement whose day has come; takes the world lock itself.
void step_due_settlements(const WorldHandle& world, const nav::NavContext& nav);
// One settlement's day; takes the world lock itself.
void step_settlement(const WorldHandle& world, const nav::NavContext& nav, std::uint64_t settlement);

}  // namespace quarn::server
