#pragma once
// The tallies a settlement keeps of its villagers while it is dormant (miners
// per vein, workers per building, gatherers per resource, builders and idle
// villagers) and the delivery rates its villagers establish while they walk
// about. World lock held by every caller: these only touch the record given.

#include <cstdint>
#include <optional>
#include <unordered_map>

#include "quarn/core/veins.hpp"
#include "quarn/protocol/kinds.hpp"
#include "quarn/protocol/records.hpp"
#include "quarn/server/world_state.hpp"

namespace quarn::server {

// What a vein yields: stone, iron ore, or clay.
protocol::Resource vein_resource(core::VeinKind kind);

// Smooths the settlement's delivery rate of a resource with one delivery of
// `amount` over `elapsed` game seconds (the first one sets it).
void record_delivery_rate(Settlement& s, protocol::Resource r, std::uint32_t amount, double elapsed);
// Units per game second the settlement's counted gatherers of `r` bring in:
// clamp(morale, 0, 2) x gatherers x (their rate, else the balance's bootstrap rate).
double expected_output_rate(const Settlement& s, protocol::Resource r);

// Takes one villager of an assignment out of the tallies (a fell-trees order
// from the wood gatherers, a vein from its miners and, with `resource`, from
// that resource's gatherers, a building from its workers; Build and no order
// from the builders while there are any, else from the idle). Counts stop at
// 0; an entry reaching 0 leaves its map. Returns the count the assignment's
// table has left (entries of a map, or the counter).
std::uint64_t release_worker_assignment(Settlement& s, const std::optional<protocol::UnitOrder>& assignment,
                                        std::optional<protocol::Resource> resource);
// One less gatherer of `r`; the number of entries left.
std::uint64_t drop_gatherer(std::unordered_map<std::uint8_t, std::uint32_t>& gatherers, protocol::Resource r);

// Villagers a dormant settlement holds in its tallies (the gatherers of ore
// are its miners, counted once).
std::uint64_t counted_villagers(const Settlement& s);
// One counted villager less, the idle first, then builders, wood gatherers,
// workers and miners (with their ore). False when nobody is counted.
bool remove_counted_villager(Settlement& s, const IdMap<core::Vein>& veins);

}  // namespace quarn::server
