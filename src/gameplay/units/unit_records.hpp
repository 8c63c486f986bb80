#pragma once
// Keeping UnitRegistry in step with the server and giving queued units rigs.

#include <vector>

#include "gameplay/units/unit_anim.hpp"
#include "gameplay/units/unit_registry.hpp"
#include "gameplay/units/units_types.hpp"
#include "quarn/engine/ecs.hpp"

namespace quarn::plugins::units {

inline constexpr std::size_t kSpawnBudget = 400;

// Applies one message: records are refused (previous one kept) when their
// route cannot be shown, with one warning per message, and dropped past the
// registry's bounds, with one warning a second. Rigs to despawn are
// appended to `despawn`; rigs whose record changed get it through `update`.
struct ApplyEffects {
  std::vector<engine::Entity> despawn;
  std::vector<std::pair<engine::Entity, const UnitEntry*>> update;
  std::size_t refused = 0;
  std::size_t over_bound = 0;  // new records past kMaxUnitRecords or kMaxUnitRoutePoints, dropped
};
void apply_units_message(UnitRegistry& registry, const game::units::UnitsMsg& msg, ApplyEffects& out);

// Which character model a unit wears: female peasants for odd villager ids,
// male ones for even ids, the king's for soldiers and scouts.
const game::units::UnitAssets::Model& rig_model(const game::units::UnitAssets& assets,
                                                const protocol::UnitRecord& record);

// Takes up to `budget` ids from the backlog front and returns the units to
// spawn (every id taken counts, also skipped ones).
std::vector<std::uint64_t> take_spawn_batch(UnitRegistry& registry, std::size_t budget);

void apply_units_messages(engine::MessageReader<game::units::UnitsMsg> messages, engine::ResMut<UnitRegistry> registry,
                          engine::Query<engine::Mut<Unit>> rigs, engine::Commands commands);
void drain_spawn_backlog(engine::ResMut<UnitRegistry> registry, std::optional<engine::Res<game::units::UnitAssets>> assets,
                         engine::Commands commands);

}  // namespace quarn::plugins::units
