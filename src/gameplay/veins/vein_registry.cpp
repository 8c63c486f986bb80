/*
 * Keeps the vein table in line with what the server reports. apply_vein_messages visits each
 * message with Apply, which records amounts and exhausted ids and calls drop_patch where the shown
 * rocks no longer fit. Dropping does not rebuild: a vein that still has ore is queued again by a
 * later cull_vein_patches if it is near enough. Ids from the server are checked with valid_vein_id
 * before they touch the table.
 */
#include "gameplay/veins/vein_registry.hpp"

#include <algorithm>
#include <cmath>

#include "world/planet/tree_placement.hpp"
#include "quarn/core/log.hpp"
#include "quarn/core/saturate.hpp"

namespace quarn::game::veins {

namespace {

struct Apply {
  VeinRegistry& r;
  engine::Commands& commands;
  std::size_t& refused;

  void operator()(const VeinsMsg::Reset&) {
    r.remaining.clear();
    r.exhausted.clear();
  }
  void operator()(const VeinsMsg::List& m) {
    for (const protocol::VeinAmount& a : m.amounts) {
      if (!valid_vein_id(a.vein)) {
        ++refused;
        continue;
      }
      if (a.remaining != 0) {
        r.remaining[a.vein] = a.remaining;
      } else {
        r.exhausted.insert(a.vein);
      }
      // A patch is rebuilt only when it would show another number of rocks:
      // small amount changes must not make the rocks blink.
      const auto shown = r.patch_rocks.find(a.vein);
      const auto vein = r.veins.find(a.vein);
      // The new amount is already stored, so remaining_amount returns it here. With amount 1000
      // and size 5, going from 900 to 850 keeps 5 rocks and the patch stays; 790 gives ceil(3.95)
      // = 4 and it is dropped.
      if (a.remaining != 0 && shown != r.patch_rocks.end() && vein != r.veins.end() &&
          shown->second == rock_count(remaining_amount(r, a.vein), vein->second.amount, vein->second.size)) {
        continue;
      }
      drop_patch(r, a.vein, commands);
    }
  }
  void operator()(const VeinsMsg::Gone& m) {
    for (std::uint64_t id : m.ids) {
      if (!valid_vein_id(id)) {
        ++refused;
        continue;
      }
      // The mark must stay in the set, because culling and draining both consult it before showing
      // a vein.
      r.exhausted.insert(id);
      r.remaining.erase(id);
      drop_patch(r, id, commands);
    }
  }
};

}  // namespace

bool valid_vein_id(std::uint64_t id) {
  // The face is not masked, so stray high bits make it 6 or more and the id is refused.
  // 0x0002000005000007 is face 2, column 5, row 7.
  const std::uint64_t face = id >> 48;
  const std::uint64_t column = (id >> 24) & 0xFFFFFF;
  const std::uint64_t row = id & 0xFFFFFF;
  return face < 6 && column < 512 && row < 512;
}

std::uint64_t vein_cell_key(const protocol::Vec3d& d) { return plugins::planet::vein_cell_key(d); }

std::uint32_t remaining_amount(const VeinRegistry& registry, std::uint64_t id) {
  if (auto it = registry.remaining.find(id); it != registry.remaining.end()) return it->second;
  if (auto it = registry.veins.find(id); it != registry.veins.end()) return it->second.amount;
  return 0;
}

std::uint32_t rock_count(std::uint32_t remaining, std::uint32_t amount, std::uint8_t size) {
  // Must return before the clamp, whose lower bound of 1 would exceed an upper bound of 0.
  if (size == 0) return 0;
  const float share = static_cast<float>(remaining) / static_cast<float>(std::max<std::uint32_t>(amount, 1));
  const auto n = core::saturating_cast<std::uint32_t>(std::ceil(share * static_cast<float>(size)));
  // Nothing remaining still gives 1 rock, so callers have to rule out an empty vein first; more
  // than the generated amount stops at `size`.
  return std::clamp<std::uint32_t>(n, 1, size);
}

void drop_patch(VeinRegistry& registry, std::uint64_t id, engine::Commands& commands) {
  if (auto it = registry.patches.find(id); it != registry.patches.end()) {
    commands.entity(it->second).despawn_recursive();
    registry.patches.erase(it);
  }
  registry.patch_rocks.erase(id);
  // `queued` mirrors the queue's ids, which saves the linear search for veins that are not
  // waiting.
  if (registry.queued.erase(id) != 0) {
    auto q = std::find(registry.spawn_queue.begin(), registry.spawn_queue.end(), id);
    if (q != registry.spawn_queue.end()) registry.spawn_queue.erase(q);
  }
}

void clear_registry(VeinRegistry& registry, engine::Commands& commands) {
  // The entities have to be despawned first: the assignment below discards the only handles the
  // registry has to them.
  for (const auto& [id, e] : registry.patches) commands.entity(e).despawn_recursive();
  registry = VeinRegistry{};
}

void apply_vein_messages(engine::MessageReader<VeinsMsg> messages, engine::ResMut<VeinRegistry> registry,
                         engine::Commands commands) {
  std::size_t refused = 0;
  for (const VeinsMsg& m : messages.read()) {
    Apply apply{*registry, commands, refused};
    std::visit(apply, m.value);
  }
  if (refused != 0) core::log("veins")->warn("{} aggiornamenti di vene con id non valido ignorati", refused);
}

}  // namespace quarn::game::veins
