/*
 * Spawns a composite definition below a holder entity by giving the kit's composite spawner a
 * child spawner bound to that holder.
 */
#include "gameplay/buildings/building_registry.hpp"
#include "kit/composite/spawn_composite.hpp"

namespace quarn::game::buildings {

void spawn_composite_model(engine::Commands& commands, engine::Entity holder, engine::AssetServer& server,
                           const core::CompositeDef& def) {
  engine::ChildSpawner children(commands, holder);
  plugins::composite::spawn_composite(children, server, def);
}

}  // namespace quarn::game::buildings
