/*
 * Keeps the head counts that stand for a settlement's villagers when they do not exist as units,
 * and estimates what its gatherers bring in. Wood gatherers are counted only by resource, while a
 * miner is counted both by vein and by the ore it digs, so the two entries have to change
 * together. Releasing by order and removing an unspecified villager both go through the same
 * decrement helpers. Nothing here takes a lock.
 */
#include "quarn/server/settlement_counters.hpp"

#include <algorithm>

#include "quarn/core/saturate.hpp"
#include "quarn/protocol/balance/state.hpp"

namespace quarn::server {
namespace {

using protocol::Resource;
using protocol::UnitOrder;

template <typename Map, typename Key>
void one_less(Map& map, const Key& key) {
  const auto it = map.find(key);
  if (it == map.end()) return;
  // The entry goes with its last worker, so no zero stays behind: `remove_counted_villager` reads
  // a present key as somebody to remove.
  if (it->second <= 1) {
    map.erase(it);
  } else {
    --it->second;
  }
}

std::uint8_t key_of(Resource r) { return static_cast<std::uint8_t>(r); }

// The smallest key of a non-empty map (unordered maps have no first one).
template <typename Map>
std::uint64_t lowest_key(const Map& map) {
  // An empty map would give the largest 64-bit value, so callers test for emptiness first.
  std::uint64_t low = ~std::uint64_t{0};
  for (const auto& [k, v] : map) low = std::min<std::uint64_t>(low, k);
  return low;
}

}  // namespace

Resource vein_resource(core::VeinKind kind) {
  switch (kind) {
    case core::VeinKind::Stone: return Resource::Stone;
    case core::VeinKind::Iron: return Resource::IronOre;
    default: return Resource::Clay;
  }
}

void record_delivery_rate(Settlement& s, Resource r, std::uint32_t amount, double elapsed) {
  // Written as a negation so that a NaN duration is refused along with zero and negative ones.
  if (amount == 0 || !(elapsed > 0.0)) return;
  const double sample = static_cast<double>(amount) / elapsed;
  auto [it, fresh] = s.delivery_rates.try_emplace(key_of(r), sample);
  // The first sample is taken whole, later ones weigh a quarter: a rate of 4 and a sample of 8
  // give 5.
  if (!fresh) it->second = 0.75 * it->second + 0.25 * sample;
}

double expected_output_rate(const Settlement& s, Resource r) {
  const auto w = s.resource_workers.find(key_of(r));
  const double workers = w == s.resource_workers.end() ? 0.0 : static_cast<double>(w->second);
  const auto d = s.delivery_rates.find(key_of(r));
  const double rate = d != s.delivery_rates.end() ? d->second
                                                   : protocol::balance::current_balance()->world.bootstrap_rate_per_worker;
  // Morale 1.5, 4 workers and a rate of 0.2 give 1.2; without workers the result is 0, whatever
  // rate was measured.
  return static_cast<double>(core::clamp_finite(s.morale, 0.0f, 2.0f)) * workers * rate;
}

std::uint64_t drop_gatherer(std::unordered_map<std::uint8_t, std::uint32_t>& gatherers, Resource r) {
  one_less(gatherers, key_of(r));
  // The number of resources that still have gatherers, not the number of gatherers.
  return gatherers.size();
}

std::uint64_t release_worker_assignment(Settlement& s, const std::optional<UnitOrder>& assignment,
                                        std::optional<Resource> resource) {
  if (assignment) {
    if (std::holds_alternative<UnitOrder::Chop>(assignment->value)) return drop_gatherer(s.resource_workers, Resource::Wood);
    if (const auto* mine = std::get_if<UnitOrder::Mine>(&assignment->value)) {
      one_less(s.vein_workers, mine->vein);
      // With the ore unknown only the vein's count drops.
      if (!resource) return s.vein_workers.size();
      return drop_gatherer(s.resource_workers, *resource);
    }
    if (const auto* work = std::get_if<UnitOrder::Work>(&assignment->value)) {
      one_less(s.building_workers, work->building);
      return s.building_workers.size();
    }
    // A builder.
    if (s.builder_count > 0) --s.builder_count;
    return s.builder_count;
  }
  // Without an order builders go first, then idle villagers: with 2 and 3 of them, five calls
  // empty both counts.
  if (s.builder_count > 0) return --s.builder_count;
  if (s.idle_count > 0) --s.idle_count;
  return s.idle_count;
}

std::uint64_t counted_villagers(const Settlement& s) {
  std::uint64_t n = std::uint64_t{s.builder_count} + s.idle_count;
  // Only wood is read from this map, since its ore entries repeat the miners added below.
  if (const auto wood = s.resource_workers.find(key_of(Resource::Wood)); wood != s.resource_workers.end()) n += wood->second;
  for (const auto& [id, count] : s.vein_workers) n += count;
  for (const auto& [id, count] : s.building_workers) n += count;
  return n;
}

bool remove_counted_villager(Settlement& s, const IdMap<core::Vein>& veins) {
  if (s.idle_count > 0) {
    --s.idle_count;
  } else if (s.builder_count > 0) {
    --s.builder_count;
  } else if (s.resource_workers.contains(key_of(Resource::Wood))) {
    drop_gatherer(s.resource_workers, Resource::Wood);
  } else if (!s.building_workers.empty()) {
    // The lowest id makes the choice independent of the map's hash order.
    one_less(s.building_workers, lowest_key(s.building_workers));
  } else if (!s.vein_workers.empty()) {
    const std::uint64_t vein = lowest_key(s.vein_workers);
    std::optional<Resource> ore;
    if (const auto v = veins.find(vein); v != veins.end()) ore = vein_resource(v->second.kind);
    release_worker_assignment(s, UnitOrder::Mine{vein}, ore);
  } else {
    return false;
  }
  return true;
}

}  // namespace quarn::server
