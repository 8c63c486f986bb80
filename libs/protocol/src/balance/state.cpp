/*
 * Holds the process-wide balance as a base plus an ordered list of events whose patches are
 * applied on top. Changes are made under mutex_ by building a complete new value first, then
 * publishing it as an immutable shared object and raising a generation number. Each thread caches
 * the published pointer and fetches it again only when that number has changed, so ordinary reads
 * take no lock.
 */
#include "quarn/protocol/balance/state.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "one_lookup.hpp"
#include "quarn/protocol/balance/patch.hpp"

namespace quarn::protocol::balance {

namespace {
// When the first timed event runs out; infinity when none is timed.
double earliest_end(const std::vector<BalanceEvent>& events) {
  double earliest = std::numeric_limits<double>::infinity();
  for (const auto& e : events) {
    // An end that is NaN is skipped, so it cannot disturb the minimum.
    if (e.end && !std::isnan(*e.end)) earliest = std::min(earliest, *e.end);
  }
  return earliest;
}
}  // namespace

// Uses only publish_mutex_, which lets state_locked call it while mutex_ is held. Locks are taken
// in that order, mutex_ first; the reverse could deadlock.
BalancePtr BalanceStore::current() const {
  {
    std::lock_guard lock(publish_mutex_);
    if (current_) return current_;
  }
  // Built outside the lock; of two racing first readers one publishes and
  // both return that value.
  BalancePtr fresh = std::make_shared<const Balance>(default_balance());
  std::lock_guard lock(publish_mutex_);
  if (!current_) current_ = std::move(fresh);
  return current_;
}

// The caller must hold mutex_. On first use the base is seeded from the current value, with no
// events.
BalanceStore::State& BalanceStore::state_locked() const {
  if (!state_) state_ = State{*current(), {}};
  return *state_;
}

// Patches apply in list order, so when two events set the same field the later one wins. One
// failing patch fails the whole rebuild.
core::Result<Balance> BalanceStore::rebuild(const State& s) {
  Balance work = s.base;
  for (const auto& e : s.events) {
    auto next = patch_balance(work, e.patch);
    if (!next) return core::Error(fmt::format("evento «{}»: {}", e.name, next.error().message()));
    work = std::move(*next);
  }
  return work;
}

void BalanceStore::publish(const State& s, Balance current) {
  next_expiry_.store(earliest_end(s.events), std::memory_order_release);
  auto fresh = std::make_shared<const Balance>(std::move(current));
  {
    std::lock_guard lock(publish_mutex_);
    // Swapping leaves the old pointer in fresh, which is released after the lock, so freeing an
    // old balance does not hold up readers.
    current_.swap(fresh);
  }
  // Raised last: if it came before the swap, a thread could store the old value under the new
  // number and go on using it.
  generation_.fetch_add(1, std::memory_order_release);
}

// Running events are kept and applied again to the new base. If any of them no longer fits, the
// error is returned before anything is published or stored.
core::Status BalanceStore::install(Balance base) {
  std::lock_guard lock(mutex_);
  State next{std::move(base), state_locked().events};
  auto built = rebuild(next);
  if (!built) return std::move(built).error();
  publish(next, std::move(*built));
  state_ = std::move(next);
  return {};
}

core::Status BalanceStore::add_event(BalanceEvent event) {
  std::lock_guard lock(mutex_);
  const State& cur = state_locked();
  // The event must also work on the base alone, which refuses one that is valid only while another
  // event is active.
  if (auto alone = patch_balance(cur.base, event.patch); !alone) return std::move(alone).error();
  State next = cur;
  // An event with the same name is replaced, and the new one goes to the end, where its patch
  // takes precedence.
  std::erase_if(next.events, [&](const BalanceEvent& e) { return e.name == event.name; });
  next.events.push_back(std::move(event));
  auto built = rebuild(next);
  if (!built) return std::move(built).error();
  publish(next, std::move(*built));
  state_ = std::move(next);
  return {};
}

bool BalanceStore::expire(double now) {
  // A check without the lock, so frequent calls are cheap while nothing is due. The list is
  // examined again under the lock because another thread may have changed it meanwhile.
  if (next_expiry() > now) return false;
  std::lock_guard lock(mutex_);
  const State& cur = state_locked();
  State next = cur;
  // An event ending exactly at now is removed: with an end of 100 it is gone at 100.
  const auto removed = std::erase_if(next.events, [&](const BalanceEvent& e) { return e.end && !(*e.end > now); });
  if (removed == 0) {
    next_expiry_.store(earliest_end(next.events), std::memory_order_release);
    return false;
  }
  auto built = rebuild(next);
  if (!built) return false;  // the events stay until the value can be rebuilt
  publish(next, std::move(*built));
  state_ = std::move(next);
  return true;
}

// Does nothing when server_in_process() is true. Otherwise the given balance becomes the base and
// all local events are dropped.
void BalanceStore::set_server_balance(Balance b) {
  if (server_in_process()) return;
  std::lock_guard lock(mutex_);
  State next{std::move(b), {}};
  publish(next, next.base);
  state_ = std::move(next);
}

// Returns the base without event patches; current() gives the value with them applied.
Balance BalanceStore::snapshot() const {
  std::lock_guard lock(mutex_);
  return state_locked().base;
}

std::vector<BalanceEvent> BalanceStore::events() const {
  std::lock_guard lock(mutex_);
  return state_locked().events;
}

BalanceStore& process_balance() {
  static BalanceStore store;
  return store;
}

namespace {
struct ThreadView {
  std::uint64_t generation = static_cast<std::uint64_t>(-1);
  BalancePtr value;
};

ThreadView& thread_view() {
  thread_local ThreadView view;
  BalanceStore& store = process_balance();
  // The number is read before the value. If a publish falls between the two, a newer value is
  // stored under the older number and the next read just fetches again; the other order could
  // leave a stale value in place.
  const std::uint64_t g = store.generation();
  if (g != view.generation || !view.value) {
    view.value = store.current();
    view.generation = g;
  }
  return view;
}
}  // namespace

// Copying the pointer keeps this balance alive for the caller across later changes. The reference
// returned by balance_for_one_lookup gives no such hold.
BalancePtr current_balance() { return thread_view().value; }
const Balance& balance_for_one_lookup() { return *thread_view().value; }
core::Status install_balance(Balance b) { return process_balance().install(std::move(b)); }
core::Status add_balance_event(BalanceEvent event) { return process_balance().add_event(std::move(event)); }
bool expire_balance_events(double now) { return process_balance().expire(now); }
void set_server_balance(Balance b) { process_balance().set_server_balance(std::move(b)); }
Balance balance_snapshot() { return process_balance().snapshot(); }
std::vector<BalanceEvent> balance_events() { return process_balance().events(); }
double next_balance_expiry() { return process_balance().next_expiry(); }

}  // namespace quarn::protocol::balance
