/*
 * Checks a balance that has already been read against fixed limits and reports the first value
 * outside them. The limits protect later arithmetic and searches, such as divisions by durations
 * and speeds. Both JSON readers call it last, so patched balances pass through it too.
 */
#include "quarn/protocol/balance/ranges.hpp"

#include <optional>
#include <string>

#include <fmt/format.h>

namespace quarn::protocol::balance {
namespace {

// Durations in seconds: above zero (they divide), at most about 30 years.
constexpr double kMinSecs = 0.001;
constexpr double kMaxSecs = 1e9;
// Search radii in planet units: the view radius at most (they bound a scan).
constexpr double kMaxRadius = 2600.0;

// Holds the first failure only. Once error is set, later calls do nothing, so the order of the
// checks below decides which field is reported.
struct Checker {
  std::optional<core::Error> error;

  template <typename T>
  void operator()(std::string_view path, T v, double lo, double hi) {
    // Written so that NaN fails too.
    const double d = static_cast<double>(v);
    // Both bounds are included. The comparison uses double, which holds any 32-bit count exactly,
    // while the message prints the value in its own type.
    if (error || (d >= lo && d <= hi)) return;
    error = core::Error::format("{}: {} fuori dall'intervallo [{}, {}]", path, v, lo, hi);
  }
  void secs(std::string_view path, double v) { (*this)(path, v, kMinSecs, kMaxSecs); }
};

}  // namespace

// This list is written by hand and is separate from the field lists used for JSON, so a new field
// has no limits until it gets a line here.
core::Status check_balance_ranges(const Balance& b) {
  Checker c;
  const Work& w = b.work;
  c.secs("work.chop_secs", w.chop_secs);
  c.secs("work.mine_secs", w.mine_secs);
  c.secs("work.dig_secs", w.dig_secs);
  c.secs("work.gather_secs", w.gather_secs);
  c.secs("work.unload_secs", w.unload_secs);
  c.secs("work.build_load_secs", w.build_load_secs);
  c.secs("work.build_work_secs", w.build_work_secs);
  c.secs("work.resource_retry_secs", w.resource_retry_secs);
  c.secs("work.warehouse_retry_secs", w.warehouse_retry_secs);
  c.secs("work.supply_retry_secs", w.supply_retry_secs);
  c.secs("work.site_retry_secs", w.site_retry_secs);
  c.secs("work.retry_backoff_max_secs", w.retry_backoff_max_secs);
  // Counts start at 1: 0 is refused, while 1 and 1000000 both pass.
  c("work.wood_per_tree", w.wood_per_tree, 1, 1e6);
  c("work.carry_amount", w.carry_amount, 1, 1e6);
  c("work.build_carry", w.build_carry, 1, 1e6);
  // Unlike durations, a radius may be 0.
  c("work.tree_search_gu", w.tree_search_gu, 0, kMaxRadius);
  c("work.next_site_search_gu", w.next_site_search_gu, 0, kMaxRadius);
  c("work.tree_candidates_k", w.tree_candidates_k, 1, 1000);
  c("work.warehouse_try_k", w.warehouse_try_k, 1, 1000);
  c("people.starting_villagers", b.people.starting_villagers, 0, 1000);
  // Only the entries present are checked. A unit kind left out of the map is accepted here, and
  // balance_kind_value answers 0.0 for it.
  for (const auto& [kind, s] : b.people.speeds) {
    // Distances are divided by speeds.
    c(fmt::format("people.speeds.{}.run", name(kind)), s.run, 1e-6, 1000);
    c(fmt::format("people.speeds.{}.walk", name(kind)), s.walk, 1e-6, 1000);
  }
  c("world.tree_regrow_days", b.world.tree_regrow_days, 0, 1e6);
  c("world.live_hysteresis_real_secs", b.world.live_hysteresis_real_secs, 0, kMaxSecs);
  for (const auto& [kind, p] : b.buildings) {
    // The formatted path is a temporary that lives until the call ends. That is long enough,
    // because Checker puts it into the error text and does not keep the view.
    c.secs(fmt::format("buildings.{}.produce_secs", name(kind)), p.produce_secs);
    c(fmt::format("buildings.{}.max_health", name(kind)), p.max_health, 1, 1e9);
    c(fmt::format("buildings.{}.worker_slots", name(kind)), p.worker_slots, 0, 1000);
  }
  if (c.error) return std::move(*c.error);
  return core::ok();
}

}  // namespace quarn::protocol::balance
