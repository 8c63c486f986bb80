#pragma once
// Records the world's unit, job and settlement tables hold, shared by the
// world operations, the simulation and the save. Plain data: every operation
// on them runs with the world lock held by its caller.

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <unordered_map>
#include <vector>

#include "quarn/protocol/records.hpp"
#include "quarn/protocol/types.hpp"

namespace quarn::server {

using protocol::PlayerId;
using protocol::Vec3d;

// Where a villager's job stands until its next wake-up.
enum class JobPhase : std::uint8_t {
  ToWorkTarget,
  AtWork,
  Collecting,
  ToWarehouse,
  Storing,
  PlanWork,
  PlanUnload,
  ToSupply,
  Fetching,
  ToSite,
  Constructing,
  PlanSupply,
  PlanSiteTrip,
};
inline constexpr std::size_t kJobPhaseCount = 13;

inline constexpr std::uint8_t kNoResource = 255;

// The job state of one unit with an order. Fields in their stored order.
struct UnitJob {
  protocol::UnitOrder order;           // kind, target and (for Work) the worker slot
  JobPhase phase = JobPhase::PlanWork;
  std::optional<std::uint64_t> claim;      // tree claimed by this job (also in `claims`)
  std::optional<std::uint64_t> source;     // the tree a fell-trees order named
  std::optional<std::uint64_t> warehouse;  // store the unit carries goods to
  std::optional<std::uint64_t> site;       // construction site, or building worked
  std::optional<std::uint64_t> supply;     // store the unit fetches materials from
  std::uint8_t wanted = kNoResource;       // resource fetched for a site
  std::uint32_t attempts = 0;              // consecutive failed plans
  double started_at = 0.0;                 // start of the current work cycle; 0 = unset
  bool operator==(const UnitJob&) const = default;
};

// One queued wake-up: the unit's job runs at `time` if `generation` is still current.
struct WakeEntry {
  double time = 0.0;
  std::uint64_t sequence = 0;
  std::uint64_t unit = 0;
  std::uint64_t generation = 0;
  bool operator==(const WakeEntry&) const = default;
};

// A binary min-heap by time, then sequence. Stale entries stay until popped.
class WakeQueue {
 public:
  void push(const WakeEntry& e);
  const WakeEntry* top() const { return heap_.empty() ? nullptr : &heap_.front(); }
  WakeEntry pop();
  std::size_t size() const { return heap_.size(); }
  bool empty() const { return heap_.empty(); }
  // Every entry, in heap order (for the save).
  const std::vector<WakeEntry>& entries() const { return heap_; }

 private:
  std::vector<WakeEntry> heap_;
};

// The community around one Town Hall, keyed by the hall's building id.
struct Settlement {
  // While collapsed: villagers held as workers per vein, per building, per resource.
  std::unordered_map<std::uint64_t, std::uint32_t> vein_workers;
  std::unordered_map<std::uint64_t, std::uint32_t> building_workers;
  std::unordered_map<std::uint8_t, std::uint32_t> resource_workers;
  // Smoothed delivery rate per villager, units per game second.
  std::unordered_map<std::uint8_t, double> delivery_rates;
  PlayerId owner{};
  std::uint64_t id = 0;
  Vec3d center{0.0};
  double collapsed_at = 0.0;
  double live_until = -std::numeric_limits<double>::infinity();
  double next_day_at = 0.0;
  std::uint32_t builder_count = 0;
  std::uint32_t idle_count = 0;
  std::uint32_t population = 0;
  std::uint32_t housing = 0;
  std::uint32_t famine_days = 0;
  float morale = 1.0f;
  bool live = false;
  bool operator==(const Settlement&) const = default;
};

// View buckets: 8 x 8 cells per cube face.
inline constexpr std::size_t kViewBuckets = 384;
template <typename T>
using BucketLists = std::array<std::vector<T>, kViewBuckets>;

}  // namespace quarn::server
