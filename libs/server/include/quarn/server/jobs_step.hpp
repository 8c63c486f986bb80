#pragma once
// The villagers' jobs, event by event: the 100 ms jobs step takes every due
// wake-up and moves that unit's job on by one phase (a timed activity starts
// or ends, goods are yielded, stored, fetched or delivered) or hands the unit
// to a planner. Units sleep between wake-ups; the step's cost follows the
// wake-ups due, not the number of units.

#include <cstdint>
#include <functional>
#include <vector>

#include "quarn/server/nav/nav_context.hpp"
#include "quarn/server/world_state.hpp"

namespace quarn::server {

// Wake-ups taken by one step at most; the rest wait for the next ones.
inline constexpr std::size_t kMaxWakeupsPerStep = 8192;
// A step runs one thread per this many wake-ups, at most kMaxJobThreads: a
// thread costs more to start than a few plans, and on a busy host every
// further thread adds waits for the world lock (a holder descheduled).
inline constexpr std::size_t kWakeupsPerThread = 64;
inline constexpr unsigned kMaxJobThreads = 8;

// One wake-up of a unit, recorded under `generation`: nothing when that is no
// longer the unit's. Takes the world lock itself, in short sections, never
// while a planner searches. Call without it.
void advance_jobs(const WorldHandle& world, const nav::NavContext& nav, std::uint64_t unit, std::uint64_t generation);

// The body of the jobs tick: pops up to kMaxWakeupsPerStep due wake-ups and
// advances each on min(count / kWakeupsPerThread, processors, kMaxJobThreads)
// threads (at least the calling one); then marks the files of the
// units it ran. Its threads hold their unit updates; each changed unit is
// sent once when the step ends (hold_unit_updates). A worker's failure ends
// the step once every worker has stopped, rethrown to the caller (a fatal
// one stays fatal).
void run_jobs_step(const WorldHandle& world, const nav::NavContext& nav);

// What each thread of for_each_wakeup runs before its first item and after
// its last (also after a failure); either may be empty.
struct ShareHooks {
  std::function<void()> begin;
  std::function<void()> end;
};

// Runs `body` once for each item on `threads` threads (the caller among
// them) that take items in turn; after the first failure no further item
// starts, and once every thread stopped the failure is rethrown here. False
// when not every thread could be started (the others did all the work).
bool for_each_wakeup(const std::vector<WakeEntry>& items, unsigned threads,
                     const std::function<void(const WakeEntry&)>& body, const ShareHooks& hooks = {});

// Threads a step uses for `items` wake-ups on a machine reporting `processors` (0 = unknown, counted as 2).
unsigned jobs_step_threads(std::size_t items, unsigned processors);

}  // namespace quarn::server
