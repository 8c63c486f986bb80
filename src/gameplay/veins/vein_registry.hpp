#pragma once
// The vein table's rules: cell keys, remaining amounts, ids the server may
// name, the rock count of a patch, and applying the server's vein messages.

#include <cstdint>

#include "gameplay/veins/veins_types.hpp"
#include "quarn/engine/ecs.hpp"

namespace quarn::game::veins {

// Face < 6, column and row < 512: the ids the generator can give.
bool valid_vein_id(std::uint64_t id);

std::uint64_t vein_cell_key(const protocol::Vec3d& d);

// The server's last non-zero amount, else the generated amount, else 0.
std::uint32_t remaining_amount(const VeinRegistry& registry, std::uint64_t id);

// Rocks of a patch: ceil(remaining / max(amount, 1) × size) within [1, size];
// 0 for a size of 0 (no rock set can be made).
std::uint32_t rock_count(std::uint32_t remaining, std::uint32_t amount, std::uint8_t size);

// Removes a vein's patch (queued despawn) and its place in the spawn queue.
void drop_patch(VeinRegistry& registry, std::uint64_t id, engine::Commands& commands);

// Everything shown or queued goes, and the table is emptied (new seed, session end).
void clear_registry(VeinRegistry& registry, engine::Commands& commands);

void apply_vein_messages(engine::MessageReader<VeinsMsg> messages, engine::ResMut<VeinRegistry> registry,
                         engine::Commands commands);

}  // namespace quarn::game::veins
